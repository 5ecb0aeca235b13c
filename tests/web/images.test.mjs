// Image scripts: cards with title, settings button, chessboard and pan and zoom; clicks in
// image pixels whatever the zoom; drags, wheel direction and the column page without images.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openBrowser, openPage, jsq, hostileNames } from './harness.mjs';

let browser;
before(async () => { browser = await openBrowser(); });
after(async () => { await browser.close(); });

// The options JSON carries the icon as the six characters of its escape sequence.
const transitionImageOptions = '{"SettingsIcon":"\\u2AE7","Title":"Pixel Direction Filter","UseChessboard":true,"UsePanZoom":true}';

const addImageScript = (id, width, height, options, dataUri = '') =>
  `addImageElement('${jsq(id)}', '.main', ${width}, ${height}, '${jsq(dataUri)}', '${jsq(options)}');`;

async function pageWithImage(options = transitionImageOptions) {
  const p = await openPage(browser);
  await p.run("setTheme('Simple.css', false);");
  await p.page.waitForFunction(() => [...document.styleSheets].filter((sheet) => sheet.href).length === 2);
  assert.equal(await p.run(addImageScript('image0', 1000, 400, options)), true);
  assert.equal(await p.run('updateZoomDirection(false);'), true);
  await p.page.waitForFunction(() => document.getElementById('image0').complete);
  return p;
}

const scaleOf = (p) => p.page.evaluate(() => panZoomInstances.get('image0').getScale());

test('an image card is sized to the window and shows title, icon and a transparent chessboard', async () => {
  const p = await pageWithImage();
  const seen = await p.page.evaluate(() => {
    const img = document.getElementById('image0');
    const box = img.parentElement;
    return {
      box: [box.getBoundingClientRect().width, box.getBoundingClientRect().height],
      stored: [box.dataset.imgWidth, box.dataset.imgHeight],
      title: document.querySelector('.image-container .section-header span').textContent,
      icon: document.querySelector('.image-container .section-settings-button').textContent,
      chessboard: box.style.backgroundImage.startsWith('url("data:image/svg+xml;base64,'),
      transparent: img.naturalWidth === 1 && img.src.startsWith('data:image/png;base64,'),
      panzoom: panZoomInstances.has('image0'),
      svg: atob(generateChessboardSVGURI(12).split(',')[1]),
    };
  });
  // 0.75 of 800 would need 1500 pixels of width: the 1200 of the page limit it.
  assert.deepEqual(seen.box, [1200, 480]);
  assert.deepEqual(seen.stored, ['1000', '400']);
  assert.equal(seen.title, 'Pixel Direction Filter');
  assert.equal(seen.icon, '\u2AE7');
  assert.ok(seen.chessboard && seen.transparent && seen.panzoom, JSON.stringify(seen));
  assert.match(seen.svg, /viewBox="0 0 24 24"/);
  assert.equal((seen.svg.match(/fill="#bfbfbf"/g) || []).length, 2);
  assert.equal(await p.page.evaluate(() => generateChessboardSVGURI(0)), undefined);
  assert.deepEqual(p.problems, ['error: Invalid grid size']);
  p.problems.length = 0;

  assert.equal(await p.run("setImageURL('image7', '', 10, 10, '{}', true);"), false);
  for (const script of [addImageScript('', 10, 10, '{}'), addImageScript('image8', 0, 10, '{}'),
    "addImageElement('image8', '.nowhere', 10, 10, '', '{}');"]) {
    assert.equal(await p.run(script), false, script);
  }
  assert.deepEqual(p.problems, []);
});

test('hostile titles and icons stay text', async () => {
  const p = await openPage(browser);
  hostileNames.forEach((name, i) => {
    const options = JSON.stringify({ SettingsIcon: name, Title: name, UseChessboard: false, UsePanZoom: false });
    p.run(addImageScript('image' + i, 100, 100, options));
  });
  const seen = await p.page.evaluate(() => ({
    titles: [...document.querySelectorAll('.image-container .section-header span')].map((e) => e.textContent),
    icons: [...document.querySelectorAll('.image-container .section-settings-button')].map((e) => e.textContent),
    pwned: window.__pwned,
    injected: document.querySelectorAll('body script:not([src]), img:not([id]), b').length,
  }));
  assert.deepEqual(seen.titles, hostileNames);
  assert.deepEqual(seen.icons, hostileNames);
  assert.equal(seen.pwned, undefined);
  assert.equal(seen.injected, 0);
  assert.deepEqual(p.problems, []);
});

test('a click posts image pixels at any zoom; a drag posts none', async () => {
  const p = await pageWithImage();
  const box = await p.page.locator('#image0').boundingBox();
  const perPixel = box.width / 1000;
  await p.page.mouse.click(box.x + 500 * perPixel, box.y + 100 * (box.height / 400));
  let clicks = (await p.takeMessages()).map((m) => m.payload);
  assert.equal(clicks.length, 1);
  assert.deepEqual(Object.keys(clicks[0]), ['eventType', 'objectType', 'element', 'pos']);
  assert.equal(clicks[0].eventType, 'evt_leftClick');
  assert.ok(Math.abs(clicks[0].pos.x - 500) < 0.5 && Math.abs(clicks[0].pos.y - 100) < 0.5, JSON.stringify(clicks[0]));

  await p.page.evaluate(() => panZoomInstances.get('image0').zoom(4, { animate: false }));
  await p.page.evaluate(() => panZoomInstances.get('image0').pan(30, 10, { animate: false }));
  // Let pending layout and pointer work settle, so the image stands where it will be clicked.
  await p.page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  const zoomed = await p.page.evaluate(() => {
    const rect = document.getElementById('image0').getBoundingClientRect();
    return { x: rect.left, y: rect.top, scale: rect.width / 1000, scaleY: rect.height / 400 };
  });
  // Click the point of the zoomed image under the middle of the box.
  const middle = { x: box.x + box.width / 2 + 7, y: box.y + box.height / 2 + 3 };
  await p.page.mouse.click(middle.x, middle.y);
  clicks = (await p.takeMessages()).map((m) => m.payload);
  const expected = { x: (middle.x - zoomed.x) / zoomed.scale, y: (middle.y - zoomed.y) / zoomed.scaleY };
  assert.ok(zoomed.scale > 4 * perPixel - 0.01, JSON.stringify(zoomed));
  assert.ok(Math.abs(clicks[0].pos.x - expected.x) < 0.01 && Math.abs(clicks[0].pos.y - expected.y) < 0.01,
    JSON.stringify({ clicks, expected }));

  await p.page.mouse.move(box.x + 600, box.y + 240);
  await p.page.mouse.down();
  await p.page.mouse.move(box.x + 500, box.y + 200, { steps: 5 });
  await p.page.mouse.up();
  await p.page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 20)));
  assert.deepEqual(await p.takeMessages(), []);
  await p.page.mouse.click(box.x + 600, box.y + 120);
  assert.equal((await p.takeMessages()).length, 1, 'the click after a drag counts again');
  assert.deepEqual(p.problems, []);
});

test('the wheel zooms out by default and in once the direction is reversed', async () => {
  const p = await pageWithImage();
  const box = await p.page.locator('#image0').boundingBox();
  await p.page.evaluate(() => panZoomInstances.get('image0').zoom(2, { animate: false }));
  await p.page.mouse.move(box.x + 600, box.y + 240);
  await p.page.mouse.wheel(0, -100);
  const afterDefault = await scaleOf(p);
  assert.equal(await p.run('updateZoomDirection(true);'), true);
  await p.page.evaluate(() => panZoomInstances.get('image0').zoom(2, { animate: false }));
  await p.page.mouse.wheel(0, -100);
  const afterReversed = await scaleOf(p);
  assert.ok(afterDefault < 2 && afterReversed > 2, JSON.stringify({ afterDefault, afterReversed }));

  // A new picture resets the zoom unless the host asks to keep it.
  const png = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAAC0lEQVR4nGNgAAIAAAUAAXpeqz8AAAAASUVORK5CYII=';
  assert.equal(await p.run(`setImageURL('image0', '${png}', 1000, 400, '${jsq(transitionImageOptions)}', false);`), true);
  await p.page.waitForFunction(() => document.getElementById('image0').complete);
  assert.equal(await scaleOf(p), afterReversed);
  assert.equal(await p.run(`setImageURL('image0', '', 500, 500, '${jsq(transitionImageOptions)}', true);`), true);
  await p.page.waitForFunction(() => panZoomInstances.get('image0').getScale() === 1);
  assert.deepEqual(await p.page.evaluate(() => {
    const box = document.getElementById('image0').parentElement.getBoundingClientRect();
    return [box.width, box.height];
  }), [600, 600]);
  assert.deepEqual(p.problems, []);
});

test('the settings button and the context menu post image events', async () => {
  const p = await pageWithImage();
  await p.page.click('.image-container .section-settings-button');
  await p.page.click('.image-container .section-header', { button: 'right' });
  await p.page.click('#image0', { button: 'right' });
  assert.deepEqual((await p.takeMessages()).map((m) => m.payload), [
    { eventType: 'evt_imageSettingsBtn', objectType: 'image', element: 'image0' },
    { eventType: 'evt_contextMenu', objectType: 'image', element: 'image0' },
    { eventType: 'evt_contextMenu', objectType: 'image', element: 'image0' },
  ]);
  assert.deepEqual(p.problems, []);
});

test('the column page holds charts and a table in its chart holder and no image scripts', async () => {
  const p = await openPage(browser, 'columnPage.html');
  const seen = await p.page.evaluate(() => ({
    title: document.title,
    scripts: [...document.scripts].map((script) => new URL(script.src).pathname),
    imageFunctions: typeof addImageElement,
    panzoom: typeof Panzoom,
    stylesheet: document.getElementById('tavro-style').sheet !== null,
  }));
  assert.equal(seen.title, 'Panel profile analysis');
  assert.deepEqual(seen.scripts, ['/Chartjs.js', '/Tabulator.js', '/MyChart.js', '/ChartManager.js', '/TableFunctions.js']);
  assert.equal(seen.imageFunctions, 'undefined');
  assert.equal(seen.panzoom, 'undefined');
  assert.ok(seen.stylesheet);
  assert.equal(await p.run("addChartContainer('voChart3', '.chart-holder');"), true);
  assert.equal(await p.run(`addTable('table0', '.chart-holder', {"columns":[{"title":"Class","field":"class"}],"height":"100%"}, 'Class Totals for Profile', false);`), true);
  assert.deepEqual(await p.page.evaluate(() => [...document.querySelector('.chart-holder').children].map((e) => e.className)),
    ['chart-container', 'table-container']);
  assert.deepEqual(p.problems, []);
});
