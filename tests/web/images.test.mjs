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

// A 5000 x 4000 picture fitted into its box is scaled down about seven times. Its marks are one-
// and two-pixel lines (the objects' boxes): drawn picking one picture pixel per screen pixel, most
// of them vanish and a box shows one or two of its sides; drawn smoothly every side stays visible.
// Zoomed in to a screen pixel or more per picture pixel, the pixels stay sharp.
test('thin marks stay visible in a picture scaled down, and pixels stay sharp zoomed in', async () => {
  const p = await pageWithImage();
  const boxes = [[211, 377, 903, 611], [1500, 1203, 1287, 1000], [3001, 2113, 1517, 1207], [4100, 305, 611, 2999],
    [77, 2500, 1903, 1401]];
  const picture = await p.page.evaluate((marks) => {
    const canvas = document.createElement('canvas');
    canvas.width = 5000;
    canvas.height = 4000;
    const g = canvas.getContext('2d');
    g.fillStyle = 'rgb(128,128,128)';
    g.fillRect(0, 0, 5000, 4000);
    g.fillStyle = 'rgb(255,0,0)';
    for (const [x, y, w, h] of marks) {
      // Two pixels wide, as the boxes are drawn.
      g.fillRect(x, y, w, 2);
      g.fillRect(x, y + h - 2, w, 2);
      g.fillRect(x, y, 2, h);
      g.fillRect(x + w - 2, y, 2, h);
    }
    return canvas.toDataURL('image/png');
  }, boxes);
  assert.equal(await p.run(`setImageURL('image0', '${picture}', 5000, 4000, '${jsq(transitionImageOptions)}', true);`), true);
  await p.page.waitForFunction(() => document.getElementById('image0').complete &&
    document.getElementById('image0').naturalWidth === 5000);
  await p.page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  const rect = await p.page.evaluate(() => {
    const r = document.getElementById('image0').getBoundingClientRect();
    return { x: r.left, y: r.top, width: r.width, height: r.height };
  });
  assert.ok(rect.width < 5000 / 5, JSON.stringify(rect));

  // How red each side of each box is on the screen, at most, along its line.
  const shot = await p.page.screenshot({ clip: rect });
  const sides = await p.page.evaluate(async ({ png, marks, size }) => {
    const bytes = Uint8Array.from(atob(png), (c) => c.charCodeAt(0));
    const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
    const canvas = document.createElement('canvas');
    canvas.width = bitmap.width;
    canvas.height = bitmap.height;
    const g = canvas.getContext('2d');
    g.drawImage(bitmap, 0, 0);
    const data = g.getImageData(0, 0, bitmap.width, bitmap.height).data;
    const redness = (x, y) => {
      const i = 4 * (y * bitmap.width + x);
      return data[i] - data[i + 1];
    };
    // The largest redness within a pixel of the side's line, in the side's middle half.
    const along = (x0, y0, x1, y1) => {
      let most = 0;
      const steps = Math.max(Math.abs(x1 - x0), Math.abs(y1 - y0), 1);
      for (let s = Math.floor(steps / 4); s <= Math.ceil(3 * steps / 4); ++s) {
        const cx = x0 + (x1 - x0) * s / steps;
        const cy = y0 + (y1 - y0) * s / steps;
        for (let d = -1; d <= 1; ++d) {
          const x = Math.round(cx + (y0 === y1 ? 0 : d));
          const y = Math.round(cy + (y0 === y1 ? d : 0));
          if (x >= 0 && y >= 0 && x < bitmap.width && y < bitmap.height) {
            most = Math.max(most, redness(x, y));
          }
        }
      }
      return most;
    };
    // The screenshot covers the picture exactly.
    const fx = bitmap.width / size.width;
    const fy = bitmap.height / size.height;
    return marks.map(([x, y, w, h]) => {
      const left = (x + 1) * fx;
      const right = (x + w - 1) * fx;
      const top = (y + 1) * fy;
      const bottom = (y + h - 1) * fy;
      return [along(left, top, right, top), along(left, bottom, right, bottom), along(left, top, left, bottom),
        along(right, top, right, bottom)];
    });
  }, { png: shot.toString('base64'), marks: boxes, size: { width: 5000, height: 4000 } });
  for (const [i, box] of sides.entries()) {
    for (const [j, red] of box.entries()) {
      assert.ok(red >= 16, `box ${i}, side ${j}: redness ${red} (${JSON.stringify(sides)})`);
    }
  }

  // Sharp once a picture pixel takes a screen pixel or more: a 2000 x 800 picture fits at 0.6 of
  // its size and is sharp zoomed in twice.
  const rendering = () => p.page.evaluate(() => document.getElementById('image0').style.imageRendering);
  assert.equal(await rendering(), 'auto');
  assert.equal(await p.run(`setImageURL('image0', '', 2000, 800, '${jsq(transitionImageOptions)}', true);`), true);
  await p.page.waitForFunction(() => panZoomInstances.get('image0').getScale() === 1);
  assert.equal(await rendering(), 'auto');
  await p.page.evaluate(() => panZoomInstances.get('image0').zoom(2, { animate: false }));
  await p.page.waitForFunction(() => document.getElementById('image0').style.imageRendering === 'pixelated');
  await p.page.evaluate(() => panZoomInstances.get('image0').zoom(1, { animate: false }));
  await p.page.waitForFunction(() => document.getElementById('image0').style.imageRendering === 'auto');
  assert.equal(await p.run(`setImageURL('image0', '', 1000, 400, '${jsq(transitionImageOptions)}', true);`), true);
  assert.equal(await rendering(), 'pixelated');
  assert.deepEqual(p.problems, []);
});

test('a picture is decoded as soon as it has loaded, with or without pan and zoom; on a hidden page once it shows', async () => {
  const png = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAAC0lEQVR4nGNgAAIAAAUAAXpeqz8AAAAASUVORK5CYII=';
  for (const options of [transitionImageOptions, '{"UseChessboard":true,"UsePanZoom":false}']) {
    for (const hidden of [false, true]) {
      const p = await pageWithImage(options);
      await p.page.evaluate((hide) => {
        window.decoded = [];
        const decode = HTMLImageElement.prototype.decode;
        HTMLImageElement.prototype.decode = function () {
          window.decoded.push(this.src.slice(0, 30));
          return decode.call(this);
        };
        window.shownState = hide ? 'hidden' : 'visible';
        Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => window.shownState });
      }, hidden);
      assert.equal(await p.run(`setImageURL('image0', '${png}', 1000, 400, '${jsq(options)}', true);`), true);
      await p.page.waitForFunction(() => document.getElementById('image0').complete);
      if (hidden) {
        await p.page.waitForTimeout(200);
        assert.deepEqual(await p.page.evaluate(() => window.decoded), [], options);
        await p.page.evaluate(() => {
          window.shownState = 'visible';
          document.dispatchEvent(new Event('visibilitychange'));
        });
      }
      await p.page.waitForFunction(() => window.decoded.length > 0);
      assert.deepEqual(await p.page.evaluate(() => window.decoded), [png.slice(0, 30)], options);
      assert.deepEqual(p.problems, []);
    }
  }
});

test('a picture larger than the page keeps decoded is not decoded ahead', async () => {
  const p = await pageWithImage();
  const large = await p.page.evaluate(() => {
    window.decoded = [];
    const decode = HTMLImageElement.prototype.decode;
    HTMLImageElement.prototype.decode = function () {
      window.decoded.push([this.naturalWidth, this.naturalHeight]);
      return decode.call(this);
    };
    const canvas = document.createElement('canvas');
    canvas.width = 7000;
    canvas.height = 7000;
    canvas.getContext('2d').fillRect(0, 0, 10, 10);
    return canvas.toDataURL('image/png');
  });
  assert.equal(await p.run(`setImageURL('image0', '${large}', 7000, 7000, '${jsq(transitionImageOptions)}', true);`), true);
  await p.page.waitForFunction(() => document.getElementById('image0').complete &&
    document.getElementById('image0').naturalWidth === 7000);
  const small = await p.page.evaluate(() => {
    const canvas = document.createElement('canvas');
    canvas.width = 5000;
    canvas.height = 4000;
    return canvas.toDataURL('image/png');
  });
  assert.equal(await p.run(`setImageURL('image0', '${small}', 5000, 4000, '${jsq(transitionImageOptions)}', true);`), true);
  await p.page.waitForFunction(() => window.decoded.length > 0);
  assert.deepEqual(await p.page.evaluate(() => window.decoded), [[5000, 4000]]);
  assert.deepEqual(p.problems, []);
});
