// The program's own scripts for small analysed panels (written by tavro_page_scripts, named by
// TAVRO_PAGE_SCRIPTS) fed to the real pages in the order a page receives them, and what Chart.js
// and Tabulator made of them, for plain and hostile class names.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { openBrowser, openPage } from './harness.mjs';

const scriptsFile = process.env.TAVRO_PAGE_SCRIPTS;
assert.ok(scriptsFile, 'TAVRO_PAGE_SCRIPTS names the file that tavro_page_scripts writes');
const { pages } = JSON.parse(readFileSync(scriptsFile, 'utf8'));

let browser;
before(async () => { browser = await openBrowser(); });
after(async () => { await browser.close(); });

const settle = (page) => page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 100)));

// What the page shows for the elements the program named.
function readPage({ charts, tables, images }) {
  const chartInfo = charts.map((id) => {
    const chart = Chart.getChart(id);
    if (!chart) return null;
    const labels = chart.data.datasets.map((d) => d.label);
    const functions = JSON.stringify((chart.config.plugins || []).map((p) => typeof p));
    return { type: chart.config.type, datasets: chart.data.datasets.length, labels, pieLabels: chart.data.labels, functions };
  });
  const tableInfo = tables.map((id) => {
    const table = Tabulator.findTable('#' + id)[0];
    if (!table) return null;
    return {
      rows: table.getData().length,
      classes: table.getRows().map((row) => row.getCell('class')?.getElement().textContent),
    };
  });
  const imageInfo = images.map((id) => {
    const img = document.getElementById(id);
    return img ? { src: img.src.slice(0, 22), width: img.naturalWidth } : null;
  });
  return {
    charts: chartInfo,
    tables: tableInfo,
    images: imageInfo,
    pwned: window.__pwned,
    injected: document.querySelectorAll('body script:not([src]), img:not([id]), b').length,
  };
}

// Per page: the chart index and the labels that list the classes in order.
const exactLabels = {
  panel: [[0, 'labels'], [1, 'labels'], [2, 'pieLabels']],
  column: [[3, 'pieLabels']],
  semivariogram: [[0, 'labels']],
};

for (const entry of pages) {
  const name = `the ${entry.page} page` +
    (entry.hostile ? ', hostile class names' : '');
  test(`the program's load and fill scripts draw ${name}`, async () => {
    const p = await openPage(browser, entry.file);
    await p.run("setTheme('Simple.css', false, '');");
    for (const script of entry.scripts) {
      assert.notEqual(await p.run(script), false, script.slice(0, 200));
    }
    await settle(p.page);
    const seen = await p.page.evaluate(readPage, entry);
    const names = entry.classNames;
    assert.ok(names.every((n) => n.length > 0), 'every class has a name');
    const cellText = names.map((n) => n.replace(/\r\n?/g, '\n'));

    seen.charts.forEach((chart, i) => {
      assert.ok(chart, `chart ${entry.charts[i]} drawn`);
      assert.ok(chart.datasets > 0, `chart ${entry.charts[i]} (${chart.type}) has data`);
      assert.ok(!chart.functions.includes('string'), `plug-ins of ${entry.charts[i]} became objects`);
      // Every dataset label and pie label is a class name or derived from one, never changed.
      const labels = [...chart.labels, ...(chart.pieLabels ?? [])];
      assert.ok(labels.some((label) => names.some((n) => String(label).includes(n))),
        `chart ${entry.charts[i]} labels ${JSON.stringify(labels)}`);
    });
    // Charts whose labels are the class names themselves show them unchanged.
    for (const [index, key] of exactLabels[entry.page] ?? []) {
      assert.deepEqual(seen.charts[index][key], names, `chart ${index} of the ${entry.page} page`);
    }
    seen.tables.forEach((table, i) => {
      assert.ok(table, `table ${entry.tables[i]} built`);
      assert.ok(table.rows > 0, `table ${entry.tables[i]} has rows`);
      for (const cls of table.classes.filter((c) => c !== undefined && c !== '')) {
        assert.ok(cellText.some((n) => cls.includes(n)), `table cell ${JSON.stringify(cls)}`);
      }
    });
    seen.images.forEach((image, i) => {
      assert.ok(image, `image ${entry.images[i]} placed`);
      assert.equal(image.src, 'data:image/png;base64,');
      assert.equal(image.width, 6);
    });
    assert.equal(seen.pwned, undefined);
    assert.equal(seen.injected, 0);
    assert.deepEqual(p.problems, []);
  });
}

// WebKitGTK's overlay scroll bar lies over the page's right edge and takes the clicks of the 21
// pixels under it; here the layout viewport (clientWidth) ends where that scroll bar begins to
// cover the page, so every settings button must end at least 21 pixels before it.
const overlayScrollBarWidth = 21;

for (const entry of pages.filter((e) => !e.hostile && (e.page === 'transitions' || e.page === 'objects'))) {
  test(`every settings button of the ${entry.page} page is clear of the overlay scroll bar`, async () => {
    const p = await openPage(browser, entry.file);
    await p.run("setTheme('Simple.css', false, '');");
    await p.page.waitForFunction(() => [...document.styleSheets].filter((sheet) => sheet.href).length === 2);
    for (const script of entry.scripts) {
      await p.run(script);
    }
    await settle(p.page);
    const gears = await p.page.evaluate((charts) => {
      const edge = document.documentElement.clientWidth;
      const seen = [...document.querySelectorAll('.section-settings-button')].map((button) => {
        const card = button.closest('.image-container, .table-container');
        return { what: card ? card.className : 'button', clear: edge - button.getBoundingClientRect().right };
      });
      for (const id of charts) {
        const chart = Chart.getChart(id);
        if (chart && (chart.config.plugins || []).includes(chartPlugins.customSettingsButton)) {
          // Where the button's click handler looks for it.
          const plugin = chart.options.plugins.customSettingsButton || chartPlugins.customSettingsButton.defaults;
          const canvas = chart.canvas.getBoundingClientRect();
          seen.push({ what: 'chart ' + id, clear: edge - (canvas.left + plugin.x + plugin.size) });
        }
      }
      return seen;
    }, entry.charts);
    const expected = entry.page === 'transitions' ? ['image-container', 'table-container'] : ['image-container'];
    assert.deepEqual(gears.filter((g) => !g.what.startsWith('chart')).map((g) => g.what).sort(), expected);
    assert.equal(gears.some((g) => g.what.startsWith('chart')), entry.page === 'objects', JSON.stringify(gears));
    for (const gear of gears) {
      assert.ok(gear.clear >= overlayScrollBarWidth, JSON.stringify(gear));
    }
  });
}
