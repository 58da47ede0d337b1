// The page the npm game recorders play: a new target in Chromium focused as a window is, a 1280 x 720
// view at one device pixel a pixel, `hook` run before the page's own scripts, then `url` loaded.
export async function openGamePage(browser, url, hook) {
  const { targetId } = await browser.send('Target.createTarget', { url: 'about:blank' });
  const { sessionId } = await browser.send('Target.attachToTarget', { targetId, flatten: true });
  await browser.send('Page.enable', {}, sessionId);
  await browser.send('Emulation.setFocusEmulationEnabled', { enabled: true }, sessionId);
  await browser.send('Emulation.setDeviceMetricsOverride',
    { width: 1280, height: 720, deviceScaleFactor: 1, mobile: false }, sessionId);
  await browser.send('Page.addScriptToEvaluateOnNewDocument', { source: hook }, sessionId);
  await browser.send('Page.navigate', { url }, sessionId);
  return sessionId;
}
