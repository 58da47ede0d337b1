// data: URL fetches, run as they are both in Chromium (record.sh) and in the runtime's fetch test.
// dataUrlCases() resolves to one entry per URL: the response's content type and bytes, or the
// rejection's name and message.
function dataUrlCases() {
  const urls = [
    'data:,Hello%2C%20World',
    'data:text/plain;base64,SGVsbG8=',
    'data:application/wasm;base64,AGFzbQEAAAA=#mikktspace_bg.wasm',
    'data:;base64,AAEC',
    'data:;charset=utf-8,%E2%82%AC',
    'data:text/html,<b>%zz</b>',
    'data:image/png;BASE64,iVBORw0K',
    'data:text/plain;base64 ,YQ==',
    'data:text/plain;base64,Y Q = =',
    'data:text/plain;base64,YQ',
    'data:text/plain;base64,Y',
    'data:text/plain;base64,Y!Q=',
    'data:text/plain',
    'data:\u00e9,\u00e9',
    'DATA:,upper',
  ];
  return Promise.all(urls.map((url) => fetch(url).then(
    (r) => r.arrayBuffer().then((b) => ({ url, status: r.status, type: r.headers.get('content-type'),
                                          bytes: Array.from(new Uint8Array(b)) })),
    (e) => ({ url, error: e.name, message: e.message }))));
}
