// The DOM compositor's one paint module. Every draw is one triangle covering the unit square of its
// paint uniform's rect; shapes are covered analytically, textures sampled at level 0 so that
// sampling stays legal after clip discards. Inputs are straight alpha, outputs premultiplied.

struct PaintUniform {
    viewportKindOpacity : vec4f,
    rect : vec4f,
    clip : vec4f,
    radii : vec4f,
    color0 : vec4f,
    color1 : vec4f,
    color2 : vec4f,
    color3 : vec4f,
    paint : vec4f,
    texturePaint : vec4f,
    stops : vec4f,
    sourceRect : vec4f,
    roundedClip : vec4f,
    device : vec4f,
    layer : vec4f,
    borderWidths : vec4f,
};

struct RoundedClipNode {
    bounds : vec4f,
    radii : vec4f,
    radiiY : vec4f,
    parentAndPadding : vec4u,
};

struct TransformNode {
    forward0 : vec4f,
    forward1 : vec4f,
    inverse0 : vec4f,
    inverse1 : vec4f,
};

struct EffectState {
    opacity : vec4f,
    surface : vec4f,
};

struct MaskLayer {
    clip : vec4f,
    radii : vec4f,
    radiiY : vec4f,
    tile : vec4f,
    alphas : vec4f,
    stops : vec4f,
    parameters : vec4f,
};

struct MaskRecord {
    header : vec4u,
    polygon : array<vec2f, 64>,
    layers : array<MaskLayer, 8>,
};

struct VertexOutput {
    @builtin(position) position : vec4f,
    @location(0) uv : vec2f,
    @location(1) pixel : vec2f,
    @location(2) screen : vec2f,
};

// The pipelines of the common paints (solid fills, solid borders, images and text masks with
// circular corners, clips and transforms, but no styled border, elliptical corner, shadow,
// gradient, checkmark, glyph run, mask or blurred text: commonPaint in PaintUniforms.cpp says
// which) compile this text without its "rare paints" regions, each of which reads `fullPaint`
// and whose removal leaves the common paints as they are. A CPU driver compiles the whole paint
// for seconds, and the common paints are what a page's first frame mostly draws. `clipNodes`
// false: the draw has no clip node to walk.
const fullPaint = true;
override clipNodes : bool = true;

@group(0) @binding(0) var<uniform> uniformValue : PaintUniform;
@group(0) @binding(1) var paintSampler : sampler;
@group(0) @binding(2) var paintTexture : texture_2d<f32>;
@group(0) @binding(3) var<storage, read> roundedClipNodes : array<RoundedClipNode>;
@group(0) @binding(4) var textColorTexture : texture_2d<f32>;
@group(0) @binding(5) var<storage, read> transformNodes : array<TransformNode>;
@group(0) @binding(6) var<storage, read> effectStates : array<EffectState>;
@group(0) @binding(7) var glyphMaskTexture : texture_2d<f32>;
@group(0) @binding(8) var glyphColorTexture : texture_2d<f32>;
@group(0) @binding(9) var glyphSampler : sampler;
@group(0) @binding(10) var<storage, read> maskRecords : array<MaskRecord>;

fn toScreen(t : u32, p : vec2f) -> vec2f {
    let n = transformNodes[t];
    return vec2f(dot(n.forward0.xyz, vec3f(p, 1.0)), dot(n.forward1.xyz, vec3f(p, 1.0)));
}

fn toLocal(t : u32, p : vec2f) -> vec2f {
    if (t == 0u) {
        return p;
    }
    let n = transformNodes[t];
    return vec2f(dot(n.inverse0.xyz, vec3f(p, 1.0)), dot(n.inverse1.xyz, vec3f(p, 1.0)));
}

fn clipPosition(screen : vec2f) -> vec4f {
    let state = effectStates[u32(uniformValue.roundedClip.z)];
    var origin = vec2f(0.0, 0.0);
    var extent = uniformValue.viewportKindOpacity.xy;
    if (state.opacity.z > 0.5) {
        origin = state.surface.xy;
        extent = state.surface.zw;
    }
    return vec4f((screen.x - origin.x) / extent.x * 2.0 - 1.0, 1.0 - (screen.y - origin.y) / extent.y * 2.0, 0.0, 1.0);
}

@vertex
fn vertexMain(@builtin(vertex_index) index : u32) -> VertexOutput {
    let local = vec2f(f32((index << 1u) & 2u), f32(index & 2u));
    let rect = uniformValue.rect;
    let t = u32(uniformValue.roundedClip.y);
    var out : VertexOutput;
    if (t == 0u) {
        out.pixel = rect.xy + local * rect.zw;
        out.screen = out.pixel;
        out.uv = local;
    } else {
        let feather = 0.5 / max(uniformValue.device.x, 1.0);
        let m = 2.0 * feather * transformNodes[t].forward0.w;
        out.pixel = rect.xy - vec2f(m) + local * (rect.zw + vec2f(2.0 * m));
        out.screen = toScreen(t, out.pixel);
        out.uv = (out.pixel - rect.xy) / rect.zw;
    }
    out.position = clipPosition(out.screen);
    return out;
}

@vertex
fn fullscreenVertex(@builtin(vertex_index) index : u32) -> VertexOutput {
    let uv = vec2f(f32((index * 2u) & 2u), f32(index & 2u));
    var out : VertexOutput;
    out.uv = uv;
    out.position = vec4f(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0, 0.0, 1.0);
    out.pixel = uniformValue.sourceRect.xy + uv * uniformValue.sourceRect.zw;
    out.screen = out.pixel;
    return out;
}

// Half a device pixel: edges ramp linearly over one device pixel, which is the exact covered area of
// a pixel on an axis-aligned edge, so a one-pixel border on the pixel grid covers its pixels fully.
fn deviceFeather() -> f32 {
    return 0.5 / max(uniformValue.device.x, 1.0);
}

fn edgeCoverage(distance : f32, band : f32) -> f32 {
    return clamp(0.5 - distance / (2.0 * band), 0.0, 1.0);
}

fn paintOpacity() -> f32 {
    return uniformValue.viewportKindOpacity.w * effectStates[u32(uniformValue.roundedClip.z)].opacity.x;
}

fn paintRadiiY() -> vec4f {
    let kind = uniformValue.viewportKindOpacity.z;
    if (abs(kind - 1.0) < 0.5) {
        return uniformValue.sourceRect;
    }
    if (abs(kind - 2.0) < 0.5) {
        return uniformValue.stops;
    }
    return uniformValue.borderWidths;
}

fn cornerSign(i : u32) -> vec2f {
    switch i {
        case 0u: { return vec2f(-1.0, -1.0); }
        case 1u: { return vec2f(1.0, -1.0); }
        case 2u: { return vec2f(1.0, 1.0); }
        default: { return vec2f(-1.0, 1.0); }
    }
}

fn elliptical(radii : vec4f, radiiY : vec4f) -> bool {
    return any(radii != radiiY);
}

fn circularRadius(p : vec2f, radii : vec4f) -> f32 {
    if (p.y < 0.0) {
        return select(radii.y, radii.x, p.x <= 0.0);
    }
    return select(radii.z, radii.w, p.x <= 0.0);
}

// Signed distance to a rounded box, p relative to its centre.
fn roundedDistance(p : vec2f, half : vec2f, radii : vec4f, radiiY : vec4f) -> f32 {
    if (elliptical(radii, radiiY)) {
        for (var i = 0u; i < 4u; i = i + 1u) {
            let r = vec2f(radii[i], radiiY[i]);
            if (r.x > 0.0 && r.y > 0.0) {
                let d = p * cornerSign(i) - half + r;
                if (d.x > 0.0 && d.y > 0.0) {
                    let q = d / r;
                    return (length(q) - 1.0) / max(length(normalize(q) / r), 0.00001);
                }
            }
        }
        return max(abs(p.x) - half.x, abs(p.y) - half.y);
    }
    return circularDistance(p, half, radii);
}

fn circularDistance(p : vec2f, half : vec2f, radii : vec4f) -> f32 {
    let r = circularRadius(p, radii);
    let d = abs(p) - half + vec2f(r);
    return min(max(d.x, d.y), 0.0) + length(max(d, vec2f(0.0))) - r;
}

fn circularNormal(p : vec2f, half : vec2f, radii : vec4f) -> vec2f {
    let r = circularRadius(p, radii);
    let d = abs(p) - half + vec2f(r);
    if (r > 0.0 && d.x > 0.0 && d.y > 0.0) {
        return normalize(d);
    }
    let excess = abs(p) - half;
    return select(vec2f(0.0, 1.0), vec2f(1.0, 0.0), excess.x > excess.y);
}

fn roundedNormal(p : vec2f, half : vec2f, radii : vec4f, radiiY : vec4f) -> vec2f {
    if (elliptical(radii, radiiY)) {
        for (var i = 0u; i < 4u; i = i + 1u) {
            let r = vec2f(radii[i], radiiY[i]);
            if (r.x > 0.0 && r.y > 0.0) {
                let d = p * cornerSign(i) - half + r;
                if (d.x > 0.0 && d.y > 0.0) {
                    return normalize(d / (r * r));
                }
            }
        }
    } else {
        let r = circularRadius(p, radii);
        let d = abs(p) - half + vec2f(r);
        if (r > 0.0 && d.x > 0.0 && d.y > 0.0) {
            return normalize(d);
        }
    }
    let excess = abs(p) - half;
    return select(vec2f(0.0, 1.0), vec2f(1.0, 0.0), excess.x > excess.y);
}

fn featherAlong(t : u32, n : vec2f) -> f32 {
    if (t == 0u) {
        return deviceFeather();
    }
    let node = transformNodes[t];
    let v = vec2f(node.inverse0.x * n.x + node.inverse1.x * n.y, node.inverse0.y * n.x + node.inverse1.y * n.y);
    return deviceFeather() * length(v);
}

fn boxCoverageIn(p : vec2f, box : vec4f, radii : vec4f, radiiY : vec4f, t : u32) -> f32 {
    if (box.z <= 0.0 || box.w <= 0.0) {
        return 0.0;
    }
    let half = box.zw * 0.5;
    let rel = p - (box.xy + half);
    // rare paints: begin
    if (fullPaint) {
        let distance = roundedDistance(rel, half, radii, radiiY);
        let band = max(featherAlong(t, roundedNormal(rel, half, radii, radiiY)), 0.00001);
        return edgeCoverage(distance, band);
    }
    // rare paints: end
    return edgeCoverage(circularDistance(rel, half, radii), max(featherAlong(t, circularNormal(rel, half, radii)), 0.00001));
}

fn boxCoverage(p : vec2f, box : vec4f, radii : vec4f, radiiY : vec4f) -> f32 {
    return boxCoverageIn(p, box, radii, radiiY, u32(uniformValue.roundedClip.y));
}

fn clipped(pixel : vec2f, screen : vec2f) -> bool {
    if (plainClipped(pixel)) {
        return true;
    }
    if (!clipNodes) {
        return false;
    }
    var node = u32(uniformValue.roundedClip.x);
    let stop = u32(effectStates[u32(uniformValue.roundedClip.z)].opacity.y);
    for (var guard = 0u; guard < 4096u; guard = guard + 1u) {
        if (node == 0u || node == stop) {
            break;
        }
        let n = roundedClipNodes[node - 1u];
        let t = n.parentAndPadding.y;
        let p = toLocal(t, screen);
        if (n.parentAndPadding.z != 0u) {
            if (p.x < n.bounds.x || p.y < n.bounds.y || p.x > n.bounds.x + n.bounds.z || p.y > n.bounds.y + n.bounds.w) {
                return true;
            }
        } else {
            let half = n.bounds.zw * 0.5;
            let rel = p - (n.bounds.xy + half);
            let distance = roundedDistance(rel, half, n.radii, n.radiiY);
            let band = featherAlong(t, roundedNormal(rel, half, n.radii, n.radiiY));
            if (distance > band) {
                return true;
            }
        }
        node = n.parentAndPadding.x;
    }
    return false;
}

// Stops are interpolated premultiplied, as CSS gradients are: red to transparent fades the red
// out instead of through a dark band.
fn mixStops(a : vec4f, b : vec4f, t : f32) -> vec4f {
    let m = mix(vec4f(a.rgb * a.a, a.a), vec4f(b.rgb * b.a, b.a), t);
    if (m.a <= 0.0) {
        return vec4f(0.0);
    }
    return vec4f(m.rgb / m.a, m.a);
}

fn gradientColor(t : f32) -> vec4f {
    let s = uniformValue.stops;
    let u = uniformValue;
    if (t <= s.y) {
        return mixStops(u.color0, u.color1, clamp((t - s.x) / max(0.00001, s.y - s.x), 0.0, 1.0));
    }
    if (t <= s.z) {
        return mixStops(u.color1, u.color2, clamp((t - s.y) / max(0.00001, s.z - s.y), 0.0, 1.0));
    }
    return mixStops(u.color2, u.color3, clamp((t - s.z) / max(0.00001, s.w - s.z), 0.0, 1.0));
}

fn linearGradientColor(t : f32) -> vec4f {
    if (uniformValue.device.y > 0.5) {
        let s = uniformValue.stops;
        let period = s.w - s.x;
        if (period <= 0.00001) {
            return uniformValue.color3;
        }
        return gradientColor(s.x + fract((t - s.x) / period) * period);
    }
    return gradientColor(t);
}

// One segment of a gradient with more than four stops (paint.x set): texturePaint holds the range
// of progress it draws and the whole gradient's start and period, over which a repeating one wraps.
// Alpha 0 outside its range, so the segments together draw every pixel once.
fn gradientSegmentColor(t : f32, kind : f32) -> vec4f {
    let u = uniformValue;
    var p = t;
    if (abs(kind - 5.0) < 0.5 && u.device.y > 0.5) {
        let period = u.texturePaint.w;
        if (period <= 0.00001) {
            // No period: the last colour, drawn by the last segment.
            return select(vec4f(0.0), u.color3, u.texturePaint.y >= 1e29);
        } else {
            p = u.texturePaint.z + fract((t - u.texturePaint.z) / period) * period;
        }
    }
    if (p < u.texturePaint.x || p >= u.texturePaint.y) {
        return vec4f(0.0);
    }
    return gradientColor(p);
}

fn backgroundOutside(uv : vec2f) -> bool {
    let l = uniformValue.layer;
    return (l.x > 0.5 && (uv.x < 0.0 || uv.x > 1.0)) || (l.y > 0.5 && (uv.y < 0.0 || uv.y > 1.0));
}

fn checkmarkPoint(i : u32) -> vec2f {
    switch i {
        case 0u: { return vec2f(0.256569, 0.443431); }
        case 1u: { return vec2f(0.393366, 0.580229); }
        case 2u: { return vec2f(0.737530, 0.150024); }
        case 3u: { return vec2f(0.862470, 0.249976); }
        case 4u: { return vec2f(0.406634, 0.819771); }
        default: { return vec2f(0.143431, 0.556569); }
    }
}

fn checkmarkDistance(pixel : vec2f) -> f32 {
    let rect = uniformValue.rect;
    var nearest = 1e30;
    var inside = false;
    for (var i = 0u; i < 6u; i = i + 1u) {
        let a = rect.xy + checkmarkPoint(i) * rect.zw;
        let b = rect.xy + checkmarkPoint((i + 1u) % 6u) * rect.zw;
        let e = b - a;
        let h = clamp(dot(pixel - a, e) / max(dot(e, e), 0.000001), 0.0, 1.0);
        nearest = min(nearest, length(pixel - a - e * h));
        if ((a.y > pixel.y) != (b.y > pixel.y) && pixel.x < a.x + (pixel.y - a.y) / (b.y - a.y) * e.x) {
            inside = !inside;
        }
    }
    return select(nearest, -nearest, inside);
}

fn premultiplied(colour : vec4f, coverage : f32) -> vec4f {
    let alpha = colour.a * coverage * paintOpacity();
    return vec4f(colour.rgb * alpha, alpha);
}

// Border styles (codes of the display list: 0 solid, 1 dashed, 2 dotted, 3 double, 4 groove,
// 5 ridge, 6 inset, 7 outset), as the reference browser draws them: three-dimensional styles darken
// or lighten the side colour, dashes and dots are spaced so that whole ones end at both corners.
fn squaredDistance255(a : vec3f, b : vec3f) -> f32 {
    let d = (a - b) * 255.0;
    return dot(d, d);
}

fn darkerColour(c : vec4f) -> vec4f {
    if (squaredDistance255(c.rgb, vec3f(0.0)) <= 3072.0) {
        return c;
    }
    let v = max(c.r, max(c.g, c.b));
    return vec4f(c.rgb * max(0.0, (v - 0.33) / v), c.a);
}

fn lighterColour(c : vec4f) -> vec4f {
    if (squaredDistance255(c.rgb, vec3f(1.0)) <= 1200.0) {
        return c;
    }
    let v = max(c.r, max(c.g, c.b));
    if (v <= 0.0) {
        return vec4f(vec3f(84.0 / 255.0), c.a);
    }
    return vec4f(min(vec3f(1.0), c.rgb * (min(1.0, v + 0.33) / v)), c.a);
}

// Inset shading: the top and left sides darker, the others lighter; outset the other way round.
fn shaded(c : vec4f, leading : bool, inset : bool) -> vec4f {
    return select(lighterColour(c), darkerColour(c), leading == inset);
}

// How many dashes of `dash` with gaps near `gap` fit `length` with a whole dash at each end.
fn dashCount(sideLength : f32, dash : f32, gap : f32) -> f32 {
    let fewer = max(floor((sideLength + gap) / (dash + gap)), 2.0);
    let more = fewer + 1.0;
    let fewerGap = (sideLength - fewer * dash) / (fewer - 1.0);
    let moreGap = (sideLength - more * dash) / (more - 1.0);
    return select(more, fewer, moreGap <= 0.0 || abs(fewerGap - gap) < abs(moreGap - gap));
}

// Signed distance to the dashes of a side (negative on a dash).
fn dashDistance(along : f32, sideLength : f32, dash : f32, gap : f32) -> f32 {
    let n = dashCount(sideLength, dash, gap);
    let period = dash + (sideLength - n * dash) / (n - 1.0);
    let k = clamp(floor(along / period), 0.0, n - 1.0);
    let start = select(k * period, -1e9, k < 0.5);
    let end = select(k * period + dash, 1e9, k > n - 1.5);
    if (along > end) {
        return min(along - end, (k + 1.0) * period - along);
    }
    return max(start - along, along - end);
}

// The side colour with its style's alpha at `along` the side (from its top or left end) and `across`
// it (from its outer edge); `leading` for the top and left sides.
fn styledSide(style : f32, colour : vec4f, along : f32, across : f32, sideLength : f32, width : f32, leading : bool,
              band : f32) -> vec4f {
    // rare paints: begin
    let code = u32(style + 0.5);
    if (fullPaint && code != 0u && !(width <= 0.0)) {
        if (code == 6u || code == 7u) {
            return shaded(colour, leading, code == 6u);
        }
        // Bands split on whole device pixels, the outer band taking the odd one.
        let scale = max(uniformValue.device.x, 1.0);
        if (code == 4u || code == 5u) {
            // Groove: the outer half inset, the inner half outset; ridge the reverse.
            let split = ceil(width * scale * 0.5) / scale;
            let inner = clamp(0.5 + (across - split) / (2.0 * band), 0.0, 1.0);
            let outerInset = code == 4u;
            return mix(shaded(colour, leading, outerInset), shaded(colour, leading, !outerInset), inner);
        }
        var coverage = 1.0;
        if (code == 3u) {
            if (width >= 3.0) {
                let third = floor((width * scale + 1.0) / 3.0) / scale;
                let gap = clamp(0.5 + (across - third) / (2.0 * band), 0.0, 1.0) *
                          clamp(0.5 - (across - (width - third)) / (2.0 * band), 0.0, 1.0);
                coverage = 1.0 - gap;
            }
        } else if (code == 1u) {
            let dash = width * select(3.0, 2.0, width >= 3.0);
            let gap = width * select(2.0, 1.0, width >= 3.0);
            if (sideLength > 2.0 * dash + gap) {
                coverage = edgeCoverage(dashDistance(along, sideLength, dash, gap), band);
            }
        } else if (code == 2u) {
            if (sideLength >= 2.0 * width) {
                let n = dashCount(sideLength, width, width);
                let step = (sideLength - width) / (n - 1.0);
                let k = clamp(round((along - width * 0.5) / step), 0.0, n - 1.0);
                let d = length(vec2f(along - (width * 0.5 + k * step), across - width * 0.5)) - width * 0.5;
                coverage = edgeCoverage(d, band);
            }
        }
        return vec4f(colour.rgb, colour.a * coverage);
    }
    // rare paints: end
    return colour;
}

fn borderColour(pixel : vec2f, band : f32) -> vec4f {
    let u = uniformValue;
    let sides = u.borderWidths;
    let outerMin = u.rect.xy;
    let outerMax = u.rect.xy + u.rect.zw;
    let leading = vec2f(sides.w, sides.x);
    let trailing = vec2f(sides.y, sides.z);
    let innerMin = outerMin + leading;
    let innerFar = outerMax - trailing;
    var meet = (innerMin + innerFar) * 0.5;
    let overlap = outerMin + u.rect.zw * leading / max(leading + trailing, vec2f(0.00001));
    if (innerFar.x < innerMin.x) {
        meet.x = overlap.x;
    }
    if (innerFar.y < innerMin.y) {
        meet.y = overlap.y;
    }
    var hWidth = sides.y;
    var hColour = u.color1;
    var hDepth = outerMax.x - pixel.x;
    var hStyle = u.stops.y;
    var hLeading = false;
    if (pixel.x < meet.x) {
        hWidth = sides.w;
        hColour = u.color3;
        hDepth = pixel.x - outerMin.x;
        hStyle = u.stops.w;
        hLeading = true;
    }
    var vWidth = sides.z;
    var vColour = u.color2;
    var vDepth = outerMax.y - pixel.y;
    var vStyle = u.stops.z;
    var vLeading = false;
    if (pixel.y < meet.y) {
        vWidth = sides.x;
        vColour = u.color0;
        vDepth = pixel.y - outerMin.y;
        vStyle = u.stops.x;
        vLeading = true;
    }
    hColour = styledSide(hStyle, hColour, pixel.y - outerMin.y, hDepth, u.rect.w, hWidth, hLeading, band);
    vColour = styledSide(vStyle, vColour, pixel.x - outerMin.x, vDepth, u.rect.z, vWidth, vLeading, band);
    let seam = (hDepth * vWidth - vDepth * hWidth) / max(length(vec2f(hWidth, vWidth)), 0.00001);
    var share = smoothstep(-band, band, seam);
    if (hWidth <= 0.0) {
        share = 1.0;
    }
    if (vWidth <= 0.0) {
        share = 0.0;
    }
    let mixed = mix(vec4f(hColour.rgb * hColour.a, hColour.a), vec4f(vColour.rgb * vColour.a, vColour.a), share);
    return vec4f(mixed.rgb / max(mixed.a, 0.00001), mixed.a);
}

fn gradientProgress(pixel : vec2f, uvIn : vec2f, kind : f32) -> vec2f {
    // x: progress, y: 1 when the fragment lies outside a non-repeating tile.
    let u = uniformValue;
    var direction : vec2f;
    var extent : vec2f;
    if (u.layer.z > 0.5) {
        var uv = u.sourceRect.xy + uvIn * u.sourceRect.zw;
        if (backgroundOutside(uv)) {
            return vec2f(0.0, 1.0);
        }
        if (u.layer.x <= 0.5) {
            uv.x = fract(uv.x);
        }
        if (u.layer.y <= 0.5) {
            uv.y = fract(uv.y);
        }
        extent = u.rect.zw / u.sourceRect.zw;
        direction = (uv - vec2f(0.5)) * extent;
    } else {
        extent = u.rect.zw;
        direction = pixel - (u.rect.xy + u.rect.zw * 0.5);
    }
    if (abs(kind - 3.0) < 0.5) {
        // An untiled radial gradient may carry its ending shape's radii (paint.yz).
        if (u.layer.z <= 0.5 && u.paint.y > 0.0 && u.paint.z > 0.0) {
            return vec2f(length(direction / u.paint.yz), 0.0);
        }
        return vec2f(length(direction / max(vec2f(1.0), extent * 0.5)), 0.0);
    }
    if (abs(kind - 4.0) < 0.5) {
        return vec2f(fract((atan2(direction.y, direction.x) - u.paint.w) / 6.28318530718 + 1.0), 0.0);
    }
    let axis = vec2f(sin(u.paint.w), -cos(u.paint.w));
    let span = abs(extent.x * axis.x) + abs(extent.y * axis.y);
    return vec2f(dot(direction, axis) / max(span, 0.00001) + 0.5, 0.0);
}

fn erfApprox(x : f32) -> f32 {
    // Abramowitz and Stegun 7.1.26: within 1.5e-7 of erf.
    let a = abs(x);
    let t = 1.0 / (1.0 + 0.3275911 * a);
    let poly = t * (0.254829592 + t * (-0.284496736 + t * (1.421413741 + t * (-1.453152027 + t * 1.061405429))));
    return sign(x) * (1.0 - poly * exp(-a * a));
}

// The horizontal extent of a rounded box's row at height y (relative to its centre) convolved with a
// Gaussian of `sigma` at x: the left and right corners of the row's half may differ.
fn blurredRow(x : f32, y : f32, half : vec2f, radii : vec4f, radiiY : vec4f, sigma : f32) -> f32 {
    var leftR = vec2f(radii.x, radiiY.x);
    var rightR = vec2f(radii.y, radiiY.y);
    if (y > 0.0) {
        leftR = vec2f(radii.w, radiiY.w);
        rightR = vec2f(radii.z, radiiY.z);
    }
    var left = half.x;
    if (leftR.x > 0.0 && leftR.y > 0.0) {
        let d = min(half.y - leftR.y - abs(y), 0.0) / leftR.y;
        left = half.x - leftR.x + leftR.x * sqrt(max(0.0, 1.0 - d * d));
    }
    var right = half.x;
    if (rightR.x > 0.0 && rightR.y > 0.0) {
        let d = min(half.y - rightR.y - abs(y), 0.0) / rightR.y;
        right = half.x - rightR.x + rightR.x * sqrt(max(0.0, 1.0 - d * d));
    }
    let k = 0.70710678 / sigma;
    return 0.5 * (erfApprox((x + left) * k) - erfApprox((x - right) * k));
}

// Coverage of a rounded box blurred by a Gaussian of `sigma`: exact across each row, integrated down
// the rows within three sigma, so corners stay smooth however large the blur is for the box.
fn blurredBox(p : vec2f, box : vec4f, radii : vec4f, radiiY : vec4f, sigma : f32) -> f32 {
    let half = box.zw * 0.5;
    let rel = p - (box.xy + half);
    // Beyond four sigma from the edge the blur has nothing left to change.
    let edge = roundedDistance(rel, half, radii, radiiY);
    if (edge <= -4.0 * sigma) {
        return 1.0;
    }
    if (edge >= 4.0 * sigma) {
        return 0.0;
    }
    let low = clamp(rel.y - 3.0 * sigma, -half.y, half.y);
    let high = clamp(rel.y + 3.0 * sigma, -half.y, half.y);
    if (high <= low) {
        return 0.0;
    }
    let steps = 16.0;
    let dy = (high - low) / steps;
    var sum = 0.0;
    for (var i = 0u; i < 16u; i = i + 1u) {
        let y = low + (f32(i) + 0.5) * dy;
        let g = exp(-0.5 * (rel.y - y) * (rel.y - y) / (sigma * sigma));
        sum = sum + g * blurredRow(rel.x, y, half, radii, radiiY, sigma);
    }
    return clamp(sum * dy * 0.39894228 / sigma, 0.0, 1.0);
}

fn borderPaint(pixel : vec2f, radiiY : vec4f) -> vec4f {
    let u = uniformValue;
    let sides = u.borderWidths;
    let outer = boxCoverage(pixel, u.rect, u.radii, radiiY);
    let innerMin = u.rect.xy + vec2f(sides.w, sides.x);
    let innerSize = max(vec2f(0.0), u.rect.xy + u.rect.zw - vec2f(sides.y, sides.z) - innerMin);
    let innerRadii = max(vec4f(0.0), u.radii - vec4f(sides.w, sides.y, sides.y, sides.w));
    let innerRadiiY = max(vec4f(0.0), radiiY - vec4f(sides.x, sides.x, sides.z, sides.z));
    let inner = boxCoverage(pixel, vec4f(innerMin, innerSize), innerRadii, innerRadiiY);
    let coverage = max(0.0, outer - inner);
    if (coverage <= 0.0) {
        return vec4f(0.0);
    }
    return premultiplied(borderColour(pixel, deviceFeather()), coverage);
}

// The shape paint of the current uniform, premultiplied; alpha 0 outside.
fn shapePaint(in : VertexOutput, checkmarkBand : f32, checkmark : f32) -> vec4f {
    let u = uniformValue;
    let kind = u.viewportKindOpacity.z;
    let radiiY = paintRadiiY();
    // The common pipelines' text leaves the rare paints out.
    // rare paints: begin
    if (fullPaint) {
        if (abs(kind - 6.0) < 0.5) {
            return premultiplied(u.color0, 1.0 - smoothstep(-checkmarkBand, checkmarkBand, checkmark));
        }
        if (abs(kind - 2.0) < 0.5) {
            let caster = u.sourceRect;
            let own = boxCoverage(in.pixel, u.layer, u.borderWidths, u.texturePaint);
            let empty = caster.z <= 0.0 || caster.w <= 0.0;
            var casterCoverage = 0.0;
            if (!empty) {
                if (u.paint.y > 0.0) {
                    casterCoverage = blurredBox(in.pixel, caster, u.radii, u.stops, u.paint.y * 0.5);
                } else {
                    let half = caster.zw * 0.5;
                    let rel = in.pixel - (caster.xy + half);
                    let distance = roundedDistance(rel, half, u.radii, u.stops);
                    let band = featherAlong(u32(u.roundedClip.y), roundedNormal(rel, half, u.radii, u.stops));
                    casterCoverage = edgeCoverage(distance, max(band, 0.00001));
                }
            }
            var coverage = 0.0;
            if (u.device.z <= 0.5) {
                if (empty) {
                    return vec4f(0.0);
                }
                coverage = select(casterCoverage * (1.0 - own), max(0.0, casterCoverage - own), u.paint.y <= 0.0);
            } else if (empty) {
                coverage = own;
            } else {
                coverage = select(own * (1.0 - casterCoverage), max(0.0, own - casterCoverage), u.paint.y <= 0.0);
            }
            return premultiplied(u.color0, coverage);
        }
        if (kind > 2.5 && kind < 5.5) {
            let progress = gradientProgress(in.pixel, in.uv, kind);
            if (progress.y > 0.5) {
                return vec4f(0.0);
            }
            var colour : vec4f;
            if (u.paint.x > 0.5) {
                colour = gradientSegmentColor(progress.x, kind);
            } else if (abs(kind - 5.0) < 0.5) {
                colour = linearGradientColor(progress.x);
            } else {
                colour = gradientColor(progress.x);
            }
            let coverage = boxCoverage(in.pixel, u.rect, u.radii, radiiY);
            return premultiplied(colour, coverage);
        }
    }
    // rare paints: end
    if (abs(kind - 1.0) < 0.5) {
        return borderPaint(in.pixel, radiiY);
    }
    return premultiplied(u.color0, boxCoverage(in.pixel, u.rect, u.radii, radiiY));
}

@fragment
fn shapeFragment(in : VertexOutput) -> @location(0) vec4f {
    // Derivatives first, while control flow is still uniform.
    var checkmark = 0.0;
    var checkmarkBand = 0.00001;
    // rare paints: begin
    if (fullPaint) {
        checkmark = checkmarkDistance(in.pixel);
        checkmarkBand = max(fwidth(checkmark) * 0.5, 0.00001);
    }
    // rare paints: end
    if (clipped(in.pixel, in.screen)) {
        discard;
    }
    return shapePaint(in, checkmarkBand, checkmark);
}

// Plain paints: items without rounded corners, clip nodes, a transform, a glyph or a mask (most
// backgrounds, images and canvases) take these entries and do not pay for every effect above.
fn plainCoverage(p : vec2f, box : vec4f) -> f32 {
    if (box.z <= 0.0 || box.w <= 0.0) {
        return 0.0;
    }
    let half = box.zw * 0.5;
    let d = abs(p - (box.xy + half)) - half;
    let distance = min(max(d.x, d.y), 0.0) + length(max(d, vec2f(0.0)));
    let band = max(deviceFeather(), 0.00001);
    return edgeCoverage(distance, band);
}

fn plainClipped(pixel : vec2f) -> bool {
    let c = uniformValue.clip;
    return pixel.x < c.x || pixel.x > c.x + c.z || pixel.y < c.y || pixel.y > c.y + c.w;
}

@fragment
fn plainShapeFragment(in : VertexOutput) -> @location(0) vec4f {
    if (plainClipped(in.pixel)) {
        discard;
    }
    return premultiplied(uniformValue.color0, plainCoverage(in.pixel, uniformValue.rect));
}

fn inside01(uv : vec2f) -> f32 {
    return select(0.0, 1.0, all(uv >= vec2f(0.0)) && all(uv <= vec2f(1.0)));
}

fn sampleLevel(uv : vec2f) -> vec4f {
    return textureSampleLevel(paintTexture, paintSampler, uv, 0.0);
}

fn maskLayerAlpha(layer : MaskLayer, point : vec2f, t : u32) -> f32 {
    if (layer.tile.z <= 0.0 || layer.tile.w <= 0.0 || layer.clip.z <= 0.0 || layer.clip.w <= 0.0) {
        return 0.0;
    }
    let clipCoverage = boxCoverageIn(point, layer.clip, layer.radii, layer.radiiY, t);
    var uv = (point - layer.tile.xy) / layer.tile.zw;
    let repeatBits = u32(layer.parameters.z);
    if ((repeatBits & 1u) != 0u) {
        uv.x = fract(uv.x);
    }
    if ((repeatBits & 2u) != 0u) {
        uv.y = fract(uv.y);
    }
    if (inside01(uv) < 0.5) {
        return 0.0;
    }
    let axis = vec2f(sin(layer.parameters.x), -cos(layer.parameters.x));
    let line = max(dot(abs(axis), layer.tile.zw), 0.000001);
    let t2 = dot((uv - vec2f(0.5)) * layer.tile.zw, axis) / line + 0.5;
    let s = layer.stops;
    let a = layer.alphas;
    var alpha = a.w;
    if (t2 < s.x) {
        alpha = a.x;
    } else if (t2 < s.y) {
        alpha = mix(a.x, a.y, (t2 - s.x) / max(s.y - s.x, 0.000001));
    } else if (t2 < s.z) {
        alpha = mix(a.y, a.z, (t2 - s.y) / max(s.z - s.y, 0.000001));
    } else if (t2 < s.w) {
        alpha = mix(a.z, a.w, (t2 - s.z) / max(s.w - s.z, 0.000001));
    }
    return alpha * clipCoverage;
}

fn polygonInside(record : u32, p : vec2f) -> bool {
    let count = min(maskRecords[record].header.y, 64u);
    let evenOdd = maskRecords[record].header.z != 0u;
    var winding = 0;
    var crossings = 0u;
    for (var i = 0u; i < count; i = i + 1u) {
        let a = maskRecords[record].polygon[i];
        let b = maskRecords[record].polygon[(i + 1u) % count];
        if ((a.y > p.y) != (b.y > p.y)) {
            let x = a.x + (p.y - a.y) / (b.y - a.y) * (b.x - a.x);
            if (p.x < x) {
                crossings = crossings + 1u;
                winding = winding + select(-1, 1, b.y > a.y);
            }
        }
    }
    if (evenOdd) {
        return (crossings & 1u) == 1u;
    }
    return winding != 0;
}

fn maskAlpha(record : u32, screen : vec2f) -> f32 {
    let header = maskRecords[record].header;
    let t = header.x;
    let point = toLocal(t, screen);
    var alpha = 1.0;
    let n = min(header.w, 8u);
    if (n > 0u) {
        alpha = maskLayerAlpha(maskRecords[record].layers[n - 1u], point, t);
        for (var k = 1u; k < n; k = k + 1u) {
            let i = n - 1u - k;
            let layer = maskRecords[record].layers[i];
            let source = maskLayerAlpha(layer, point, t);
            let op = u32(layer.parameters.y);
            if (op == 0u) {
                alpha = source + alpha * (1.0 - source);
            } else if (op == 1u) {
                alpha = source * (1.0 - alpha);
            } else if (op == 2u) {
                alpha = source * alpha;
            } else {
                alpha = source * (1.0 - alpha) + alpha * (1.0 - source);
            }
        }
    }
    if (header.y > 0u) {
        var coverage = 0.0;
        let scale = max(uniformValue.device.x, 0.000001);
        for (var y = 0u; y < 4u; y = y + 1u) {
            for (var x = 0u; x < 4u; x = x + 1u) {
                let offset = (vec2f(f32(x), f32(y)) * 0.25 - vec2f(0.375)) / scale;
                if (polygonInside(record, toLocal(t, screen + offset))) {
                    coverage = coverage + 0.0625;
                }
            }
        }
        alpha = alpha * coverage;
    }
    return alpha;
}

@fragment
fn textureFragment(in : VertexOutput) -> @location(0) vec4f {
    var checkmark = 0.0;
    var checkmarkBand = 0.00001;
    // rare paints: begin
    if (fullPaint) {
        checkmark = checkmarkDistance(in.pixel);
        checkmarkBand = max(fwidth(checkmark) * 0.5, 0.00001);
    }
    // rare paints: end
    if (clipped(in.pixel, in.screen)) {
        discard;
    }
    let u = uniformValue;
    if (u.texturePaint.z > 3.5) {
        var composite = textureSampleLevel(paintTexture, paintSampler, u.sourceRect.xy + in.uv * u.sourceRect.zw, 0.0);
        composite = composite * paintOpacity();
        // rare paints: begin
        if (fullPaint && u.paint.x > 0.5) {
            composite = composite * maskAlpha(u32(u.paint.x - 1.0), in.screen);
        }
        // rare paints: end
        return composite;
    }
    var glyphCoverage = 1.0;
    // rare paints: begin
    if (fullPaint && u.roundedClip.w > 0.5) {
        let point = toLocal(u32(u.device.z), in.screen);
        let glyphUv = (point - u.borderWidths.xy) / u.borderWidths.zw;
        let mask = textureSampleLevel(glyphMaskTexture, glyphSampler, glyphUv, 0.0).r;
        let colour = textureSampleLevel(glyphColorTexture, glyphSampler, glyphUv, 0.0).a;
        glyphCoverage = min(1.0, mask + colour * u.device.w) * inside01(glyphUv);
        if (u.roundedClip.w < 1.5) {
            return shapePaint(in, checkmarkBand, checkmark) * glyphCoverage;
        }
    }
    // rare paints: end
    var radiiY = u.borderWidths;
    if (u.roundedClip.w > 0.5) {
        radiiY = u.radii;
    }
    let coverage = boxCoverage(in.pixel, u.rect, u.radii, radiiY);
    let uv = u.sourceRect.xy + in.uv * u.sourceRect.zw;
    if (backgroundOutside(uv)) {
        discard;
    }
    let sample = sampleLevel(uv);
    if (u.texturePaint.z > 0.5) {
        let inside = inside01(uv);
        var mask = sample.r * inside;
        if (u.texturePaint.z > 2.5) {
            mask = min(1.0, sample.r + textureSampleLevel(textColorTexture, paintSampler, uv, 0.0).a) * inside;
        }
        // rare paints: begin
        if (fullPaint && u.paint.y > 0.0) {
            let step = u.paint.y * u.sourceRect.zw / max(u.rect.zw, vec2f(1.0));
            var blurred = 0.2 * mask;
            for (var k = 0u; k < 8u; k = k + 1u) {
                let angle = f32(k) * 0.7853981633974483;
                let direction = vec2f(cos(angle), sin(angle));
                let near = uv + direction * step * 0.5;
                let far = uv + direction * step;
                blurred = blurred + 0.06625 * sampleLevel(near).r * inside01(near);
                blurred = blurred + 0.03375 * sampleLevel(far).r * inside01(far);
            }
            mask = blurred;
        }
        // rare paints: end
        let alpha = mask * u.color0.a * coverage * paintOpacity();
        if (u.texturePaint.z > 1.5 && u.texturePaint.z < 2.5) {
            let c = textureSampleLevel(textColorTexture, paintSampler, uv, 0.0) * inside;
            let o = u.color0.a * coverage * paintOpacity();
            return vec4f(u.color0.rgb * alpha + c.rgb * o, alpha + c.a * o);
        }
        return vec4f(u.color0.rgb * alpha, alpha);
    }
    return texturePaintOf(sample, coverage * paintOpacity() * glyphCoverage);
}

// A texel of an image, canvas or surface painted with weight k, as its alpha facts say.
fn texturePaintOf(sample : vec4f, k : f32) -> vec4f {
    let u = uniformValue;
    if (u.texturePaint.y > 0.5) {
        return vec4f(sample.rgb * k, k);
    }
    let alpha = sample.a * k;
    if (u.texturePaint.x > 0.5) {
        let straight = select(sample.rgb / sample.a, vec3f(0.0), sample.a <= 0.0);
        return vec4f(straight * alpha, alpha);
    }
    if (u.texturePaint.w > 0.5) {
        return vec4f(sample.rgb * k, alpha);
    }
    return vec4f(sample.rgb * alpha, alpha);
}

@fragment
fn plainTextureFragment(in : VertexOutput) -> @location(0) vec4f {
    if (plainClipped(in.pixel)) {
        discard;
    }
    let u = uniformValue;
    let coverage = plainCoverage(in.pixel, u.rect);
    let uv = u.sourceRect.xy + in.uv * u.sourceRect.zw;
    if (backgroundOutside(uv)) {
        discard;
    }
    return texturePaintOf(sampleLevel(uv), coverage * paintOpacity());
}

fn blurAxis(vertical : bool) -> vec2f {
    let t = u32(uniformValue.roundedClip.y);
    let node = transformNodes[t];
    var axis = vec2f(node.forward0.x, node.forward1.x);
    if (vertical) {
        axis = vec2f(node.forward0.y, node.forward1.y);
    }
    if (t == 0u || length(axis) <= 0.0) {
        return select(vec2f(1.0, 0.0), vec2f(0.0, 1.0), vertical);
    }
    return normalize(axis);
}

// A tap outside `stops` (the centres of the edge texels: min x, min y, max x, max y) is mirrored
// about the edge, edge texel included, as a backdrop blur reads its element's backdrop.
fn mirrorTap(point : vec2f, stops : vec4f) -> vec2f {
    let h = 0.5 * uniformValue.layer.zw / vec2f(textureDimensions(paintTexture, 0));
    let low = stops.xy - h;
    let high = stops.zw + h;
    var p = select(point, 2.0 * low - point, point < low);
    p = select(p, 2.0 * high - p, p > high);
    return clamp(p, stops.xy, stops.zw);
}

// Separable Gaussian over the texture that covers the CSS rectangle `layer`; clamped taps are
// mirrored into `stops`, unclamped ones outside the texture count as transparent.
fn gaussian(screen : vec2f, vertical : bool, clampTaps : bool) -> vec4f {
    let u = uniformValue;
    let axis = blurAxis(vertical);
    let sigma = u.paint.y;
    let size = vec2f(textureDimensions(paintTexture, 0));
    let pixelScale = length(axis * size / u.layer.zw);
    let support = max(1.0, ceil(3.0 * sigma * pixelScale));
    let taps = min(support, 64.0);
    let step = support / taps;
    var sum = vec4f(0.0);
    var weights = 0.0;
    let n = i32(taps);
    for (var i = -n; i <= n; i = i + 1) {
        let distance = f32(i) * step / max(pixelScale, 0.00001);
        let weight = exp(-0.5 * distance * distance / max(sigma * sigma, 0.00001));
        var point = screen + axis * distance;
        if (clampTaps) {
            point = mirrorTap(point, u.stops);
        }
        let uv = (point - u.layer.xy) / u.layer.zw;
        var sample = sampleLevel(uv);
        if (!clampTaps) {
            sample = sample * inside01(uv);
        }
        sum = sum + sample * weight;
        weights = weights + weight;
    }
    return sum / max(weights, 0.00001);
}

@fragment
fn blurHorizontal(in : VertexOutput) -> @location(0) vec4f {
    return gaussian(in.screen, false, true);
}

@fragment
fn blurVertical(in : VertexOutput) -> @location(0) vec4f {
    if (clipped(in.pixel, in.screen)) {
        discard;
    }
    let u = uniformValue;
    let coverage = boxCoverage(in.pixel, u.rect, u.radii, u.borderWidths);
    return gaussian(in.screen, true, true) * coverage * paintOpacity();
}

fn halfTexel() -> vec2f {
    return 0.5 * uniformValue.layer.zw / vec2f(textureDimensions(paintTexture, 0));
}

@fragment
fn backdropReduce(in : VertexOutput) -> @location(0) vec4f {
    let u = uniformValue;
    let h = halfTexel();
    var sum = vec4f(0.0);
    for (var k = 0u; k < 4u; k = k + 1u) {
        let offset = vec2f(select(-h.x, h.x, (k & 1u) != 0u), select(-h.y, h.y, (k & 2u) != 0u));
        let point = mirrorTap(in.screen + offset, u.stops);
        sum = sum + sampleLevel((point - u.layer.xy) / u.layer.zw);
    }
    return sum * 0.25;
}

@fragment
fn backdropVertical(in : VertexOutput) -> @location(0) vec4f {
    return gaussian(in.screen, true, true);
}

@fragment
fn backdropComposite(in : VertexOutput) -> @location(0) vec4f {
    if (clipped(in.pixel, in.screen)) {
        discard;
    }
    let u = uniformValue;
    let coverage = boxCoverage(in.pixel, u.rect, u.radii, u.borderWidths);
    return sampleLevel((in.screen - u.layer.xy) / u.layer.zw) * coverage * paintOpacity();
}

@fragment
fn filterReduce(in : VertexOutput) -> @location(0) vec4f {
    let u = uniformValue;
    let h = halfTexel();
    var sum = vec4f(0.0);
    for (var k = 0u; k < 4u; k = k + 1u) {
        let offset = vec2f(select(-h.x, h.x, (k & 1u) != 0u), select(-h.y, h.y, (k & 2u) != 0u));
        let uv = (in.screen + offset - u.layer.xy) / u.layer.zw;
        sum = sum + sampleLevel(uv) * inside01(uv);
    }
    return sum * 0.25;
}

@fragment
fn filterResample(in : VertexOutput) -> @location(0) vec4f {
    let uv = (in.screen - uniformValue.layer.xy) / uniformValue.layer.zw;
    return sampleLevel(uv) * inside01(uv);
}

@fragment
fn filterHorizontal(in : VertexOutput) -> @location(0) vec4f {
    return gaussian(in.screen, false, false);
}

@fragment
fn filterVertical(in : VertexOutput) -> @location(0) vec4f {
    return gaussian(in.screen, true, false);
}

@fragment
fn filterMatrix(in : VertexOutput) -> @location(0) vec4f {
    let u = uniformValue;
    let uv = (in.screen - u.layer.xy) / u.layer.zw;
    let sample = sampleLevel(uv) * inside01(uv);
    let s = vec4f(sample.rgb / max(sample.a, 1e-8), sample.a);
    let out = clamp(vec4f(dot(u.rect, s) + u.color0.x, dot(u.clip, s) + u.color0.y, dot(u.radii, s) + u.color0.z,
                          dot(u.color1, s) + u.color0.w), vec4f(0.0), vec4f(1.0));
    return vec4f(out.rgb * out.a, out.a);
}

@fragment
fn filterShadow(in : VertexOutput) -> @location(0) vec4f {
    let u = uniformValue;
    let shadowUv = (in.screen - u.stops.xy - u.layer.xy) / u.layer.zw;
    let alpha = sampleLevel(shadowUv).a * inside01(shadowUv) * u.color2.a;
    let inputUv = (in.screen - u.borderWidths.xy) / u.borderWidths.zw;
    let input = textureSampleLevel(textColorTexture, paintSampler, inputUv, 0.0) * inside01(inputUv);
    return input + vec4f(u.color2.rgb * alpha, alpha) * (1.0 - input.a);
}

@fragment
fn blitFragment(in : VertexOutput) -> @location(0) vec4f {
    return sampleLevel(in.uv);
}
