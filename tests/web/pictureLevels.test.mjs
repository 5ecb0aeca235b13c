// A real-sized picture sent in levels by the program (written by tavro_page_scripts, named by
// TAVRO_PAGE_SCRIPTS): the fitted view loads the level its view can show, with every mark still
// visible; zoomed in past it the part in view comes at full detail, pixel-sharp; and a click
// gives the panel's pixel under the pointer at every level.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { openBrowser, openPage, testFiles, testFileRequests } from './harness.mjs';

const scriptsFile = process.env.TAVRO_PAGE_SCRIPTS;
assert.ok(scriptsFile, 'TAVRO_PAGE_SCRIPTS names the file that tavro_page_scripts writes');
const { levels } = JSON.parse(readFileSync(scriptsFile, 'utf8'));
for (const [name, base64] of Object.entries(levels.files)) {
  testFiles.set(name, { contentType: 'image/png', body: Buffer.from(base64, 'base64') });
}
const id = levels.image;
const W = 5000;
const H = 4000;

// The picture's pixels as the program drew them (LevelsPicture in tests/tools/PageScriptsExport.cpp).
function pixel(x, y) {
  if (x >= 3000 && x < 3016 && y >= 1000 && y < 1016) {
    return [x * 37 % 256, y * 53 % 256, 200];
  }
  const inBox = x >= 1000 && x < 4000 && y >= 800 && y < 3200;
  if ((inBox && (x === 1000 || x === 3999 || y === 800 || y === 3199)) || (x === 2501 && y === 1999)) {
    return [255, 0, 0];
  }
  const grey = 100 + 30 * ((Math.floor(x / 500) + Math.floor(y / 400)) % 3);
  return [grey, grey, grey];
}

let browser;
before(async () => { browser = await openBrowser(); });
after(async () => { await browser.close(); });

const frames = (p) => p.page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));

async function pageWithLevels() {
  const p = await openPage(browser);
  await p.run("setTheme('Simple.css', false);");
  await p.page.waitForFunction(() => [...document.styleSheets].filter((sheet) => sheet.href).length === 2);
  testFileRequests.length = 0;
  for (const script of levels.scripts) {
    assert.notEqual(await p.run(script), false, script.slice(0, 80));
  }
  await p.page.waitForFunction((image) => {
    const img = document.getElementById(image);
    return img.complete && img.src.includes('levels-');
  }, id);
  await frames(p);
  return p;
}

// The picture element's rectangle on the screen, as the pictures are shown now.
const rectOf = (p) => p.page.evaluate((image) => {
  const r = document.getElementById(image).getBoundingClientRect();
  return { x: r.left, y: r.top, width: r.width, height: r.height };
}, id);

// The screen's colours of the whole page, and a reader of them at a point in CSS pixels.
async function screen(p) {
  const shot = await p.page.screenshot();
  return p.page.evaluate(async (png) => {
    const bytes = Uint8Array.from(atob(png), (c) => c.charCodeAt(0));
    const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
    const canvas = document.createElement('canvas');
    canvas.width = bitmap.width;
    canvas.height = bitmap.height;
    const g = canvas.getContext('2d');
    g.drawImage(bitmap, 0, 0);
    window.__screen = { data: g.getImageData(0, 0, bitmap.width, bitmap.height).data, width: bitmap.width };
    return true;
  }, shot.toString('base64'));
}

const colourAt = (p, points) => p.page.evaluate((list) => list.map(([x, y]) => {
  const s = window.__screen;
  const i = 4 * (Math.floor(y) * s.width + Math.floor(x));
  return [s.data[i], s.data[i + 1], s.data[i + 2]];
}), points);

// Zooms so that a picture pixel takes the given screen pixels, with the picture's point (x, y)
// in the middle of the view.
async function zoomTo(p, screenPerPixel, x, y) {
  // Panzoom applies each change at the next frame, and bounds a pan by the picture as it stands
  // then: the zoom first, the pan once it shows.
  await p.page.evaluate(({ image, perPixel, width, height }) => {
    const img = document.getElementById(image);
    const fitted = Math.min(img.clientWidth / width, img.clientHeight / height);
    panZoomInstances.get(image).zoom(perPixel / fitted, { animate: false });
  }, { image: id, perPixel: screenPerPixel, width: W, height: H });
  await frames(p);
  await p.page.evaluate(({ image, px, py, width, height }) => {
    const img = document.getElementById(image);
    panZoomInstances.get(image).pan(img.clientWidth / 2 - px / width * img.clientWidth,
      img.clientHeight / 2 - py / height * img.clientHeight, { animate: false });
  }, { image: id, px: x, py: y, width: W, height: H });
  await frames(p);
}

const detailOf = (p) => p.page.evaluate((image) => {
  const state = pictureLevels.get(image);
  const img = document.getElementById(image);
  return {
    base: state.base,
    level: state.detail ? state.detail.level : null,
    loaded: [...state.tiles.values()].every((tile) => tile.loaded),
    rendering: state.canvas ? state.canvas.style.imageRendering : null,
    canvas: state.canvas ? [state.canvas.width, state.canvas.height] : null,
    opacity: img.style.opacity,
  };
}, id);

const levelRequests = (level) => testFileRequests.filter((name) => name.includes(`-${id}-${level}-`));

test('the fitted view loads a picture of its own size, every thin mark visible in it', async () => {
  const p = await pageWithLevels();
  const seen = await p.page.evaluate((image) => {
    const img = document.getElementById(image);
    const box = img.parentElement;
    return { natural: img.naturalWidth, view: img.clientWidth * (window.devicePixelRatio || 1), stored: box.dataset.imgWidth };
  }, id);
  assert.equal(seen.stored, String(W));
  assert.ok(seen.natural >= seen.view && seen.natural <= 2 * seen.view, JSON.stringify(seen));
  // Nothing larger was fetched.
  assert.deepEqual(levelRequests(0), []);
  assert.deepEqual(levelRequests(1), []);
  assert.equal((await detailOf(p)).level, null);

  // The box's sides (one picture pixel wide) and the dot, in red on grey, seen on the screen.
  const rect = await rectOf(p);
  await screen(p);
  const toScreen = (x, y) => [rect.x + (x + 0.5) * rect.width / W, rect.y + (y + 0.5) * rect.height / H];
  const reddest = async (points) => Math.max(...(await colourAt(p, points.flatMap(([x, y]) => {
    const [sx, sy] = toScreen(x, y);
    return [[sx, sy], [sx - 1, sy], [sx + 1, sy], [sx, sy - 1], [sx, sy + 1]];
  }))).map(([r, g]) => r - g));
  const marks = {
    top: [[1500, 800], [2600, 800], [3700, 800]],
    bottom: [[1500, 3199], [2600, 3199], [3700, 3199]],
    left: [[1000, 1200], [1000, 2100], [1000, 3000]],
    right: [[3999, 1200], [3999, 2100], [3999, 3000]],
  };
  for (const [side, points] of Object.entries(marks)) {
    for (const point of points) {
      assert.ok(await reddest([point]) >= 24, `${side} ${point}`);
    }
  }
  assert.ok(await reddest([[2501, 1999]]) >= 24, 'the dot');
  // And nothing red where there is no mark.
  assert.ok(await reddest([[1500, 1500], [2200, 2600]]) < 8);
  assert.deepEqual(p.problems, []);
});

test('zoomed in past the fitted level the part in view comes in detail, at full detail pixel-sharp', async () => {
  const p = await pageWithLevels();
  // Half a screen pixel a picture pixel: the half-size level, smoothly drawn.
  await zoomTo(p, 0.4, 3008, 1008);
  await p.page.waitForFunction((image) => {
    const state = pictureLevels.get(image);
    return state.detail && state.detail.level === 1 && [...state.tiles.values()].every((tile) => tile.loaded);
  }, id);
  let detail = await detailOf(p);
  assert.equal(detail.rendering, 'auto');
  assert.equal(detail.opacity, '0');
  // The half-size level is 2500 x 2000 in 20 tiles; the view needs some of them.
  assert.ok(levelRequests(1).length >= 1 && levelRequests(1).length < 20, JSON.stringify(levelRequests(1)));
  assert.deepEqual(levelRequests(0), []);

  // Two screen pixels a picture pixel: the whole picture's own tiles, only those in view.
  await zoomTo(p, 2, 3008, 1008);
  await p.page.waitForFunction((image) => {
    const state = pictureLevels.get(image);
    return state.detail && state.detail.level === 0 && [...state.tiles.values()].every((tile) => tile.loaded);
  }, id);
  await frames(p);
  detail = await detailOf(p);
  assert.equal(detail.rendering, 'pixelated');
  // A few of its 80 tiles: those under the view and its margin.
  assert.ok(levelRequests(0).length >= 1 && levelRequests(0).length <= 9, JSON.stringify(levelRequests(0)));
  // The canvas holds the part in view and its margin, not the picture.
  assert.ok(detail.canvas[0] * detail.canvas[1] < 2000 * 2000, JSON.stringify(detail));

  // Every pixel of the block of colours, at its middle on the screen, shows its own colour.
  const rect = await rectOf(p);
  await screen(p);
  const points = [];
  const expected = [];
  for (let y = 1000; y < 1016; ++y) {
    for (let x = 3000; x < 3016; ++x) {
      points.push([rect.x + (x + 0.5) * rect.width / W, rect.y + (y + 0.5) * rect.height / H]);
      expected.push(pixel(x, y));
    }
  }
  const shown = await colourAt(p, points);
  shown.forEach((colour, i) => {
    assert.ok(colour.every((c, j) => Math.abs(c - expected[i][j]) <= 2), `${points[i]}: ${colour} against ${expected[i]}`);
  });

  // Back to the fitted view: the detail goes.
  await p.page.evaluate((image) => panZoomInstances.get(image).reset({ animate: false }), id);
  await frames(p);
  detail = await detailOf(p);
  assert.equal(detail.level, null);
  assert.deepEqual(detail.canvas, [0, 0]);
  assert.equal(detail.opacity, '');
  assert.deepEqual(p.problems, []);
});

// Until the tiles of full detail have come, the detail shows the level the picture element
// shows, magnified: its pixels as sharp blocks, not smoothed into one another, so that the boxes
// and the selected object drawn in it stay sharp lines.
test('zoomed in before the full detail has come, the level shown stands in pixel-sharp', async () => {
  const p = await pageWithLevels();
  const held = [...testFiles.keys()].filter((name) => name.includes(`-${id}-0-`));
  const files = held.map((name) => [name, testFiles.get(name)]);
  for (const name of held) {
    testFiles.delete(name);
  }
  try {
    await zoomTo(p, 4, 1000, 800);
    await p.page.waitForFunction((image) => {
      const state = pictureLevels.get(image);
      return state.detail && state.detail.level === 0;
    }, id);
    await frames(p);
    const seen = await p.page.evaluate((image) => {
      const state = pictureLevels.get(image);
      const colours = (source, width, height) => {
        const canvas = document.createElement('canvas');
        canvas.width = width;
        canvas.height = height;
        const g = canvas.getContext('2d');
        g.drawImage(source, 0, 0);
        const data = g.getImageData(0, 0, width, height).data;
        const set = new Set();
        for (let i = 0; i < data.length; i += 4) {
          set.add((data[i] << 16) | (data[i + 1] << 8) | data[i + 2]);
        }
        return set;
      };
      // The picture element shows the base level, whole.
      const img = document.getElementById(image);
      const own = colours(img, img.naturalWidth, img.naturalHeight);
      const shown = colours(state.canvas, state.canvas.width, state.canvas.height);
      return { base: state.base, shown: shown.size, blended: [...shown].filter((c) => !own.has(c)).length,
        loaded: [...state.tiles.values()].some((t) => t.loaded) };
    }, id);
    assert.ok(seen.base > 0, JSON.stringify(seen));
    assert.equal(seen.loaded, false);
    assert.ok(seen.shown > 1, JSON.stringify(seen));
    assert.equal(seen.blended, 0, JSON.stringify(seen));
  } finally {
    for (const [name, file] of files) {
      testFiles.set(name, file);
    }
  }
  assert.deepEqual(p.problems.filter((problem) => !problem.includes('Failed to load resource')), []);
});

test('a click gives the panel pixel under the pointer at every level', async () => {
  const p = await pageWithLevels();
  const box = await p.page.evaluate((image) => {
    const r = document.getElementById(image).parentElement.getBoundingClientRect();
    return { x: r.left, y: r.top, width: r.width, height: r.height };
  }, id);
  await p.page.evaluate(() => window.addEventListener('click', (event) => {
    window.__lastClick = { x: event.clientX, y: event.clientY };
  }, true));
  for (const [perPixel, x, y] of [[0, 0, 0], [0.4, 3008, 1008], [2, 3008, 1008], [6, 3005, 1011]]) {
    if (perPixel > 0) {
      await zoomTo(p, perPixel, x, y);
      await p.page.waitForFunction((image) => {
        const state = pictureLevels.get(image);
        return state.detail && [...state.tiles.values()].every((tile) => tile.loaded);
      }, id);
      await frames(p);
    }
    const rect = await rectOf(p);
    const click = { x: box.x + box.width / 2 + 3.3, y: box.y + box.height / 2 - 2.7 };
    await p.page.mouse.click(click.x, click.y);
    const posted = (await p.takeMessages()).map((m) => m.payload);
    assert.equal(posted.length, 1, JSON.stringify(posted));
    const pos = posted[0].pos;
    // Where the browser put the click, as the page's listeners saw it.
    const at = await p.page.evaluate(() => window.__lastClick);
    const expected = { x: (at.x - rect.x) * W / rect.width, y: (at.y - rect.y) * H / rect.height };
    assert.ok(Math.abs(pos.x - expected.x) < 0.01 && Math.abs(pos.y - expected.y) < 0.01,
      JSON.stringify({ perPixel, pos, expected }));
    if (perPixel >= 2) {
      // What the screen shows under the pointer is that pixel.
      await screen(p);
      const [colour] = await colourAt(p, [[click.x, click.y]]);
      const own = pixel(Math.floor(pos.x), Math.floor(pos.y));
      assert.ok(colour.every((c, j) => Math.abs(c - own[j]) <= 2), JSON.stringify({ perPixel, pos, colour, own }));
    }
  }
  assert.deepEqual(p.problems, []);
});
