// Written by tools/webgl_gen/gen_webgl.py from the descriptions in tools/webgl_gen/idl; do not edit.
#include "Handlers.h"

#include "tovarin/webgl/generated/HandlerSupport.h"

namespace tovarin::webgl::generated::handlers {

NativeValue stub_WebGLRenderingContext_activeTexture(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.activeTexture");
}

NativeValue stub_WebGLRenderingContext_attachShader(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.attachShader");
}

NativeValue stub_WebGLRenderingContext_bindAttribLocation(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.bindAttribLocation");
}

NativeValue stub_WebGLRenderingContext_bindBuffer(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.bindBuffer");
}

NativeValue stub_WebGLRenderingContext_bindFramebuffer(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.bindFramebuffer");
}

NativeValue stub_WebGLRenderingContext_bindRenderbuffer(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.bindRenderbuffer");
}

NativeValue stub_WebGLRenderingContext_bindTexture(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.bindTexture");
}

NativeValue stub_WebGLRenderingContext_blendColor(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.blendColor");
}

NativeValue stub_WebGLRenderingContext_blendEquation(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.blendEquation");
}

NativeValue stub_WebGLRenderingContext_blendEquationSeparate(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.blendEquationSeparate");
}

NativeValue stub_WebGLRenderingContext_blendFunc(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.blendFunc");
}

NativeValue stub_WebGLRenderingContext_blendFuncSeparate(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.blendFuncSeparate");
}

NativeValue stub_WebGLRenderingContext_bufferData(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.bufferData");
}

NativeValue stub_WebGLRenderingContext_bufferSubData(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.bufferSubData");
}

NativeValue stub_WebGLRenderingContext_checkFramebufferStatus(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.checkFramebufferStatus");
}

NativeValue stub_WebGLRenderingContext_clear(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.clear");
}

NativeValue stub_WebGLRenderingContext_clearColor(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.clearColor");
}

NativeValue stub_WebGLRenderingContext_clearDepth(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.clearDepth");
}

NativeValue stub_WebGLRenderingContext_clearStencil(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.clearStencil");
}

NativeValue stub_WebGLRenderingContext_colorMask(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.colorMask");
}

NativeValue stub_WebGLRenderingContext_compileShader(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.compileShader");
}

NativeValue stub_WebGLRenderingContext_compressedTexImage2D(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.compressedTexImage2D");
}

NativeValue stub_WebGLRenderingContext_compressedTexSubImage2D(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.compressedTexSubImage2D");
}

NativeValue stub_WebGLRenderingContext_copyTexImage2D(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.copyTexImage2D");
}

NativeValue stub_WebGLRenderingContext_copyTexSubImage2D(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.copyTexSubImage2D");
}

NativeValue stub_WebGLRenderingContext_createBuffer(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.createBuffer");
}

NativeValue stub_WebGLRenderingContext_createFramebuffer(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.createFramebuffer");
}

NativeValue stub_WebGLRenderingContext_createProgram(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.createProgram");
}

NativeValue stub_WebGLRenderingContext_createRenderbuffer(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.createRenderbuffer");
}

NativeValue stub_WebGLRenderingContext_createShader(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.createShader");
}

NativeValue stub_WebGLRenderingContext_createTexture(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.createTexture");
}

NativeValue stub_WebGLRenderingContext_cullFace(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.cullFace");
}

NativeValue stub_WebGLRenderingContext_deleteBuffer(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.deleteBuffer");
}

NativeValue stub_WebGLRenderingContext_deleteFramebuffer(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.deleteFramebuffer");
}

NativeValue stub_WebGLRenderingContext_deleteProgram(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.deleteProgram");
}

NativeValue stub_WebGLRenderingContext_deleteRenderbuffer(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.deleteRenderbuffer");
}

NativeValue stub_WebGLRenderingContext_deleteShader(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.deleteShader");
}

NativeValue stub_WebGLRenderingContext_deleteTexture(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.deleteTexture");
}

NativeValue stub_WebGLRenderingContext_depthFunc(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.depthFunc");
}

NativeValue stub_WebGLRenderingContext_depthMask(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.depthMask");
}

NativeValue stub_WebGLRenderingContext_depthRange(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.depthRange");
}

NativeValue stub_WebGLRenderingContext_detachShader(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.detachShader");
}

NativeValue stub_WebGLRenderingContext_disable(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.disable");
}

NativeValue stub_WebGLRenderingContext_disableVertexAttribArray(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.disableVertexAttribArray");
}

NativeValue stub_WebGLRenderingContext_drawArrays(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.drawArrays");
}

NativeValue stub_WebGLRenderingContext_drawElements(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.drawElements");
}

NativeValue stub_WebGLRenderingContext_drawingBufferStorage(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.drawingBufferStorage");
}

NativeValue stub_WebGLRenderingContext_enable(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.enable");
}

NativeValue stub_WebGLRenderingContext_enableVertexAttribArray(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.enableVertexAttribArray");
}

NativeValue stub_WebGLRenderingContext_finish(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.finish");
}

NativeValue stub_WebGLRenderingContext_flush(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.flush");
}

NativeValue stub_WebGLRenderingContext_framebufferRenderbuffer(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.framebufferRenderbuffer");
}

NativeValue stub_WebGLRenderingContext_framebufferTexture2D(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.framebufferTexture2D");
}

NativeValue stub_WebGLRenderingContext_frontFace(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.frontFace");
}

NativeValue stub_WebGLRenderingContext_generateMipmap(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.generateMipmap");
}

NativeValue stub_WebGLRenderingContext_getActiveAttrib(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.getActiveAttrib");
}

NativeValue stub_WebGLRenderingContext_getActiveUniform(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.getActiveUniform");
}

NativeValue stub_WebGLRenderingContext_getAttachedShaders(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.getAttachedShaders");
}

NativeValue stub_WebGLRenderingContext_getAttribLocation(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.getAttribLocation");
}

NativeValue stub_WebGLRenderingContext_getBufferParameter(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.getBufferParameter");
}

NativeValue stub_WebGLRenderingContext_getContextAttributes(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.getContextAttributes");
}

NativeValue stub_WebGLRenderingContext_getError(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.getError");
}

NativeValue stub_WebGLRenderingContext_getExtension(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.getExtension");
}

NativeValue stub_WebGLRenderingContext_getFramebufferAttachmentParameter(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.getFramebufferAttachmentParameter");
}

NativeValue stub_WebGLRenderingContext_getParameter(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.getParameter");
}

NativeValue stub_WebGLRenderingContext_getProgramInfoLog(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.getProgramInfoLog");
}

NativeValue stub_WebGLRenderingContext_getProgramParameter(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.getProgramParameter");
}

NativeValue stub_WebGLRenderingContext_getRenderbufferParameter(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.getRenderbufferParameter");
}

NativeValue stub_WebGLRenderingContext_getShaderInfoLog(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.getShaderInfoLog");
}

NativeValue stub_WebGLRenderingContext_getShaderParameter(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.getShaderParameter");
}

NativeValue stub_WebGLRenderingContext_getShaderPrecisionFormat(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.getShaderPrecisionFormat");
}

NativeValue stub_WebGLRenderingContext_getShaderSource(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.getShaderSource");
}

NativeValue stub_WebGLRenderingContext_getSupportedExtensions(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.getSupportedExtensions");
}

NativeValue stub_WebGLRenderingContext_getTexParameter(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.getTexParameter");
}

NativeValue stub_WebGLRenderingContext_getUniform(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.getUniform");
}

NativeValue stub_WebGLRenderingContext_getUniformLocation(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.getUniformLocation");
}

NativeValue stub_WebGLRenderingContext_getVertexAttrib(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.getVertexAttrib");
}

NativeValue stub_WebGLRenderingContext_getVertexAttribOffset(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.getVertexAttribOffset");
}

NativeValue stub_WebGLRenderingContext_hint(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.hint");
}

NativeValue stub_WebGLRenderingContext_isBuffer(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.isBuffer");
}

NativeValue stub_WebGLRenderingContext_isContextLost(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.isContextLost");
}

NativeValue stub_WebGLRenderingContext_isEnabled(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.isEnabled");
}

NativeValue stub_WebGLRenderingContext_isFramebuffer(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.isFramebuffer");
}

NativeValue stub_WebGLRenderingContext_isProgram(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.isProgram");
}

NativeValue stub_WebGLRenderingContext_isRenderbuffer(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.isRenderbuffer");
}

NativeValue stub_WebGLRenderingContext_isShader(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.isShader");
}

NativeValue stub_WebGLRenderingContext_isTexture(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.isTexture");
}

NativeValue stub_WebGLRenderingContext_lineWidth(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.lineWidth");
}

NativeValue stub_WebGLRenderingContext_linkProgram(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.linkProgram");
}

NativeValue stub_WebGLRenderingContext_pixelStorei(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.pixelStorei");
}

NativeValue stub_WebGLRenderingContext_polygonOffset(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.polygonOffset");
}

NativeValue stub_WebGLRenderingContext_readPixels(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.readPixels");
}

NativeValue stub_WebGLRenderingContext_renderbufferStorage(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.renderbufferStorage");
}

NativeValue stub_WebGLRenderingContext_sampleCoverage(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.sampleCoverage");
}

NativeValue stub_WebGLRenderingContext_scissor(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.scissor");
}

NativeValue stub_WebGLRenderingContext_shaderSource(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.shaderSource");
}

NativeValue stub_WebGLRenderingContext_stencilFunc(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.stencilFunc");
}

NativeValue stub_WebGLRenderingContext_stencilFuncSeparate(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.stencilFuncSeparate");
}

NativeValue stub_WebGLRenderingContext_stencilMask(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.stencilMask");
}

NativeValue stub_WebGLRenderingContext_stencilMaskSeparate(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.stencilMaskSeparate");
}

NativeValue stub_WebGLRenderingContext_stencilOp(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.stencilOp");
}

NativeValue stub_WebGLRenderingContext_stencilOpSeparate(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.stencilOpSeparate");
}

NativeValue stub_WebGLRenderingContext_texImage2D(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.texImage2D");
}

NativeValue stub_WebGLRenderingContext_texParameterf(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.texParameterf");
}

NativeValue stub_WebGLRenderingContext_texParameteri(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.texParameteri");
}

NativeValue stub_WebGLRenderingContext_texSubImage2D(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.texSubImage2D");
}

NativeValue stub_WebGLRenderingContext_uniform1f(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.uniform1f");
}

NativeValue stub_WebGLRenderingContext_uniform1fv(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.uniform1fv");
}

NativeValue stub_WebGLRenderingContext_uniform1i(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.uniform1i");
}

NativeValue stub_WebGLRenderingContext_uniform1iv(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.uniform1iv");
}

NativeValue stub_WebGLRenderingContext_uniform2f(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.uniform2f");
}

NativeValue stub_WebGLRenderingContext_uniform2fv(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.uniform2fv");
}

NativeValue stub_WebGLRenderingContext_uniform2i(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.uniform2i");
}

NativeValue stub_WebGLRenderingContext_uniform2iv(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.uniform2iv");
}

NativeValue stub_WebGLRenderingContext_uniform3f(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.uniform3f");
}

NativeValue stub_WebGLRenderingContext_uniform3fv(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.uniform3fv");
}

NativeValue stub_WebGLRenderingContext_uniform3i(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.uniform3i");
}

NativeValue stub_WebGLRenderingContext_uniform3iv(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.uniform3iv");
}

NativeValue stub_WebGLRenderingContext_uniform4f(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.uniform4f");
}

NativeValue stub_WebGLRenderingContext_uniform4fv(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.uniform4fv");
}

NativeValue stub_WebGLRenderingContext_uniform4i(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.uniform4i");
}

NativeValue stub_WebGLRenderingContext_uniform4iv(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.uniform4iv");
}

NativeValue stub_WebGLRenderingContext_uniformMatrix2fv(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.uniformMatrix2fv");
}

NativeValue stub_WebGLRenderingContext_uniformMatrix3fv(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.uniformMatrix3fv");
}

NativeValue stub_WebGLRenderingContext_uniformMatrix4fv(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.uniformMatrix4fv");
}

NativeValue stub_WebGLRenderingContext_useProgram(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.useProgram");
}

NativeValue stub_WebGLRenderingContext_validateProgram(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.validateProgram");
}

NativeValue stub_WebGLRenderingContext_vertexAttrib1f(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.vertexAttrib1f");
}

NativeValue stub_WebGLRenderingContext_vertexAttrib1fv(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.vertexAttrib1fv");
}

NativeValue stub_WebGLRenderingContext_vertexAttrib2f(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.vertexAttrib2f");
}

NativeValue stub_WebGLRenderingContext_vertexAttrib2fv(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.vertexAttrib2fv");
}

NativeValue stub_WebGLRenderingContext_vertexAttrib3f(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.vertexAttrib3f");
}

NativeValue stub_WebGLRenderingContext_vertexAttrib3fv(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.vertexAttrib3fv");
}

NativeValue stub_WebGLRenderingContext_vertexAttrib4f(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.vertexAttrib4f");
}

NativeValue stub_WebGLRenderingContext_vertexAttrib4fv(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.vertexAttrib4fv");
}

NativeValue stub_WebGLRenderingContext_vertexAttribPointer(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.vertexAttribPointer");
}

NativeValue stub_WebGLRenderingContext_viewport(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WebGLRenderingContext.viewport");
}

NativeValue stub_EXT_clip_control_clipControlEXT(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("EXT_clip_control.clipControlEXT");
}

NativeValue stub_WEBGL_compressed_texture_astc_getSupportedProfiles(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WEBGL_compressed_texture_astc.getSupportedProfiles");
}

NativeValue stub_WEBGL_lose_context_loseContext(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WEBGL_lose_context.loseContext");
}

NativeValue stub_WEBGL_lose_context_restoreContext(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WEBGL_lose_context.restoreContext");
}

NativeValue stub_WEBGL_multi_draw_multiDrawArraysInstancedWEBGL(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WEBGL_multi_draw.multiDrawArraysInstancedWEBGL");
}

NativeValue stub_WEBGL_multi_draw_multiDrawArraysWEBGL(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WEBGL_multi_draw.multiDrawArraysWEBGL");
}

NativeValue stub_WEBGL_multi_draw_multiDrawElementsInstancedWEBGL(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WEBGL_multi_draw.multiDrawElementsInstancedWEBGL");
}

NativeValue stub_WEBGL_multi_draw_multiDrawElementsWEBGL(BindingState&, const CallFrame&, std::uint32_t) {
    unsupported("WEBGL_multi_draw.multiDrawElementsWEBGL");
}

} // namespace tovarin::webgl::generated::handlers
