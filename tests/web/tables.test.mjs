// Table scripts and the theme: Tabulator tables from options of the shapes the table classes
// send, filled by the host's replace-data script, with hostile class names kept as text.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openBrowser, openPage, jsq, hostileNames } from './harness.mjs';

let browser;
before(async () => { browser = await openBrowser(); });
after(async () => { await browser.close(); });

const classColumns = (first = 'Class') => [
  { title: first, field: 'class', headerHozAlign: 'center', width: 150, headerSort: false },
  { title: 'Colour', field: 'col', headerHozAlign: 'center', hozAlign: 'center', formatter: '__colourFormatter__', resizable: false, headerSort: false },
];
const valueColumn = (title, field, formatter, extra = {}) => ({
  title, field, headerHozAlign: 'center', hozAlign: 'center', resizable: false, headerSort: false,
  ...(formatter ? { formatter } : {}), ...extra,
});
const commonOptions = (columns, extra = {}) => ({
  clipboard: 'copy', clipboardCopyConfig: { formatCells: false }, clipboardCopyStyled: false, columns,
  height: '100%', layout: 'fitDataFill', maxHeight: '100%', minHeight: 200, placeholder: 'No Data', ...extra,
});

const classTotals = () => commonOptions([...classColumns(), valueColumn('Count', 'count'),
  valueColumn('Percentage', 'pct', '__percentFormatter__'), valueColumn('Mean (m)', 'mean', '__floatFormatter__', { formatterParams: { precision: 1 } })]);

const transitionTable = () => commonOptions([...classColumns('Class (From-To)'),
  valueColumn('Left (%)', 'left', '__percentFormatter__', { headerTooltip: '[0-100]' }),
  valueColumn('Right (%)', 'right', '__percentFormatter__', { headerTooltip: '[0-100]' })],
{ dataTree: true, dataTreeStartExpanded: true });

const objectTable = () => {
  const options = commonOptions([...classColumns(), {
    title: 'Width (m)', headerHozAlign: 'center', headerTooltip: 'Object width',
    columns: ['Mean', 'Max'].map((title) => valueColumn(title, 'w' + title, 'money',
      { formatterParams: { precision: 3, thousand: false }, headerTooltip: '[distance units]' })),
  }], { columnHeaderVertAlign: 'bottom' });
  return options;
};

const addTableScript = (id, container, options, title, button) =>
  `addTable('${jsq(id)}', '${jsq(container)}', ${JSON.stringify(options)}, '${jsq(title)}', ${button});`;
const replaceDataScript = (id, rows) => `var table = Tabulator.findTable('#${jsq(id)}')[0];table.replaceData(${JSON.stringify(rows)});true;`;

const settle = (page) => page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 50)));

test('the theme links both stylesheets and reports only when asked', async () => {
  const p = await openPage(browser);
  assert.equal(await p.page.evaluate(() => document.querySelectorAll('link').length), 0);
  assert.equal(await p.run("setTheme('Midnight.css', false);"), true);
  assert.deepEqual(await p.messages(), []);
  assert.equal(await p.run("setTheme('Simple.css', true);"), true);
  await p.page.waitForFunction(() => getComputedStyle(document.documentElement).getPropertyValue('--table-hover-background-colour').trim() === '#EEEEEE');
  const seen = await p.page.evaluate(() => ({
    links: [...document.querySelectorAll('head link')].map((link) => [link.id, link.rel, new URL(link.href).pathname]),
    sheets: [...document.styleSheets].filter((sheet) => sheet.href).length,
  }));
  assert.deepEqual(seen.links, [['tabulator-style', 'stylesheet', '/Simple.css'], ['tavro-style', 'stylesheet', '/Tavro.css']]);
  assert.equal(seen.sheets, 2);
  assert.deepEqual(await p.messages(), [{ type: 'event', payload: { eventType: 'evt_themeApplied', objectType: 'stylesheet' } }]);
  // Online mode hands an integrity hash with the public address.
  await p.page.evaluate(() => applyOrReapplyStylesheet('tabulator-style', 'https://example.invalid/x.css', 'sha384-abc'));
  assert.deepEqual(await p.page.evaluate(() => {
    const link = document.getElementById('tabulator-style');
    return [link.integrity, link.crossOrigin];
  }), ['sha384-abc', 'anonymous']);
  const problems = p.problems.filter((line) => !line.includes('x.css') && !line.includes('ERR_FAILED'));
  assert.deepEqual(problems, []);
});

test('tables are built from the host options and filled by the replace-data script', async () => {
  const p = await openPage(browser);
  await p.run("setTheme('Simple.css', false);");
  assert.equal(await p.run(addTableScript('table0', '.main', classTotals(), 'Class Totals for Profile', false)), true);
  // The rows arrive before Tabulator has built the table.
  assert.equal(await p.run(replaceDataScript('table0', [
    { id: 1, class: 'Sand', col: '#FF0000', count: 12, pct: 12.3456, mean: 2.25 },
    { id: 2, class: 'Background', col: '#00000000', count: 3, pct: 'n/a', mean: null },
    { id: 3, class: 'Glass', col: '#00000000'.toUpperCase().replace('X', 'x'), count: 1, pct: 0, mean: 1 },
    { id: 4, class: 'Haze', col: '#FF000080', count: 1, pct: 100, mean: 1 },
  ])), true);
  await settle(p.page);
  const seen = await p.page.evaluate(() => {
    const table = Tabulator.findTable('#table0')[0];
    const cells = (field) => table.getRows().map((row) => row.getCell(field).getElement());
    return {
      rows: table.getData().length,
      header: [...document.querySelectorAll('.table-container > .section-header > *')].map((e) => e.tagName + ':' + e.textContent),
      pct: cells('pct').map((e) => e.textContent),
      mean: cells('mean').map((e) => e.textContent),
      swatches: cells('col').map((e) => {
        const swatch = e.firstElementChild;
        return [swatch.style.width, swatch.style.border, swatch.style.backgroundImage !== '', swatch.style.backgroundColor];
      }),
    };
  });
  assert.equal(seen.rows, 4);
  assert.deepEqual(seen.header, ['SPAN:Class Totals for Profile']);
  assert.deepEqual(seen.pct, ['12.35%', 'n/a', '0.00%', '100.00%']);
  assert.deepEqual(seen.mean, ['2.3', '', '1.0', '1.0']);
  assert.deepEqual(seen.swatches, [
    ['15px', '1px solid black', false, 'rgb(255, 0, 0)'],
    ['15px', '1px solid black', true, ''],
    ['15px', '1px solid black', true, ''],
    ['15px', '1px solid black', false, 'rgba(255, 0, 0, 0.5)'],
  ]);

  assert.equal(await p.run("clearTableData('table0');"), true);
  assert.equal(await p.page.evaluate(() => Tabulator.findTable('#table0')[0].getData().length), 0);
  assert.equal(await p.page.evaluate(() => document.querySelector('#table0 .tabulator-placeholder-contents').textContent), 'No Data');
  for (const script of ["clearTableData('table9');", "copyTableData('table9');", "replaceTableColumns('table9', []);",
    "replaceTableColumns('table0', null);", "addTable('table5', '.nowhere', {}, '', false);", "addTable('table5', '.main', null);"]) {
    assert.equal(await p.run(script), false, script);
  }
  assert.deepEqual(p.problems, []);
});

test('tree tables, column groups and replaced columns build without option warnings', async () => {
  const p = await openPage(browser);
  await p.run("setTheme('Midnight.css', false);");
  assert.equal(await p.run(addTableScript('table1', '.main', transitionTable(), 'Transition Statistics by Class', true)), true);
  assert.equal(await p.run(addTableScript('table2', '.main', objectTable(), '', false)), true);
  await p.run(replaceDataScript('table1', [
    { id: 1, class: 'Sand', col: '#FF0000', _children: [{ class: 'Clay', col: '#00FF00', left: 40, right: 60 }] },
    { id: 2, class: 'Clay', col: '#00FF00', _children: [{ class: 'Sand', col: '#FF0000', left: 100, right: 0 }] },
  ]));
  await p.run(replaceDataScript('table2', null));
  const countColumns = [...classColumns('Class (From-To)'), valueColumn('Left (#)', 'left', undefined, { headerTooltip: '[#pixels]' })];
  assert.equal(await p.run(`replaceTableColumns('table1', ${JSON.stringify(countColumns)});`), true);
  await settle(p.page);
  const seen = await p.page.evaluate(() => {
    const tree = Tabulator.findTable('#table1')[0];
    return {
      titles: tree.getColumns().map((column) => column.getElement().querySelector('.tabulator-col-title').textContent),
      children: tree.getRows().map((row) => row.getTreeChildren().length),
      childLeft: tree.getRows()[0].getTreeChildren()[0].getCell('left').getElement().textContent,
      groupTitles: [...document.querySelectorAll('#table2 .tabulator-col-title')].map((e) => e.textContent),
      headers: [...document.querySelectorAll('.section-header')].length,
    };
  });
  assert.deepEqual(seen.titles, ['Class (From-To)', 'Colour', 'Left (#)']);
  assert.deepEqual(seen.children, [1, 1]);
  assert.equal(seen.childLeft, '40');
  assert.deepEqual(seen.groupTitles, ['Class', 'Colour', 'Width (m)', 'Mean', 'Max']);
  assert.equal(seen.headers, 1, 'a table without title and button has no header');
  assert.deepEqual(p.problems, []);
});

test('hostile class names and titles stay text in cells, headers, tooltips and downloads', async () => {
  const p = await openPage(browser);
  await p.run("setTheme('Simple.css', false);");
  const columns = [...classColumns(), ...hostileNames.map((name, i) => valueColumn(name, 'v' + i, '__percentFormatter__', { headerTooltip: name }))];
  assert.equal(await p.run(addTableScript('table3', '.main', commonOptions(columns), hostileNames[5], true)), true);
  const rows = hostileNames.map((name, i) => {
    const row = { id: i + 1, class: name, col: name };
    hostileNames.forEach((other, j) => { row['v' + j] = other; });
    return row;
  });
  await p.run(replaceDataScript('table3', rows));
  await settle(p.page);
  await p.page.hover('.tabulator-col[tabulator-field="v4"]');
  await p.page.waitForSelector('.tabulator-tooltip');
  const seen = await p.page.evaluate(() => {
    const table = Tabulator.findTable('#table3')[0];
    return {
      titles: table.getColumns().slice(2).map((column) => column.getElement().querySelector('.tabulator-col-title').textContent),
      classes: table.getRows().map((row) => row.getCell('class').getElement().textContent),
      percent: table.getRows().map((row) => row.getCell('v5').getElement().textContent),
      header: document.querySelector('.section-header span').textContent,
      tooltip: document.querySelector('.tabulator-tooltip').textContent,
      pwned: window.__pwned,
      injected: document.querySelectorAll('body script:not([src]), img, b').length,
    };
  });
  assert.deepEqual(seen.titles, hostileNames, JSON.stringify(seen.titles));
  // Tabulator's own text cells escape the value and let the HTML parser read it, which turns a
  // carriage return into a line feed.
  assert.deepEqual(seen.classes, hostileNames.map((name) => name.replace(/\r\n?/g, '\n')));
  assert.deepEqual(seen.percent, hostileNames.map(() => hostileNames[5]));
  assert.equal(seen.header, hostileNames[5]);
  assert.equal(seen.tooltip, hostileNames[4]);
  assert.equal(seen.pwned, undefined);
  assert.equal(seen.injected, 0);

  assert.equal(await p.run(`downloadTableData('table3', '${jsq("O'Brien.html")}', 'html');`), true);
  const [download] = (await p.takeMessages()).map((m) => m.payload);
  assert.equal(download.eventType, 'evt_tableDataDownload');
  assert.equal(download.filename, "O'Brien.html");
  assert.equal(download.mimeType, 'text/html');
  assert.ok(!download.fileContents.includes('<script>'), download.fileContents);
  assert.ok(!download.fileContents.includes('<img'), download.fileContents);
  assert.ok(download.fileContents.includes('&lt;script&gt;window.__pwned = 1&lt;/script&gt;'));
  // The titles of the live table are untouched by the download.
  assert.equal(await p.page.evaluate(() => Tabulator.findTable('#table3')[0].getColumns()[6].getDefinition().title), hostileNames[4]);
  assert.equal(await p.page.evaluate(() => window.__pwned), undefined);
  assert.deepEqual(p.problems, []);
});

// The HTML export keeps every text as it is: a class may well be called "undefined_sand".
test('table downloads keep cell texts whole and write nothing for missing cells', async () => {
  const p = await openPage(browser);
  await p.run("setTheme('Simple.css', false);");
  await p.run(addTableScript('table5', '.main', classTotals(), 'Totals', true));
  await p.run(replaceDataScript('table5', [{ id: 1, class: 'undefined_sand', col: '#FF0000', count: 5, pct: 50 },
    { id: 2, class: 'Clay', col: '#00FF00', count: 5, pct: 50, mean: 1 }]));
  await settle(p.page);
  assert.equal(await p.run("downloadTableData('table5', 'totals.html', 'html');"), true);
  assert.equal(await p.run("downloadTableData('table5', 'totals.csv', 'csv');"), true);
  const [html, csv] = (await p.takeMessages()).map((m) => m.payload);
  assert.ok(html.fileContents.includes('undefined_sand'), html.fileContents);
  assert.equal(html.fileContents.split('undefined').length - 1, 1, html.fileContents);
  assert.match(csv.fileContents, /"undefined_sand","#FF0000","5","50",""/);
  assert.deepEqual(p.problems, []);
});

test('downloads, context menus and the settings button post their events', async () => {
  const p = await openPage(browser);
  await p.run("setTheme('Simple.css', false);");
  await p.run(addTableScript('table4', '.main', classTotals(), 'Totals', true));
  await p.run(replaceDataScript('table4', [{ id: 1, class: 'Sand', col: '#FF0000', count: 5, pct: 50 },
    { id: 2, class: 'Clay', col: '#00FF00', count: 5, pct: 50, mean: 1 }]));
  await settle(p.page);
  assert.equal(await p.run("downloadTableData('table9', 'x.csv', 'csv');"), false);
  assert.equal(await p.run("downloadTableData('table4', '', 'csv');"), false);
  assert.deepEqual(await p.messages(), []);
  assert.equal(await p.run("downloadTableData('table4', 'totals.csv', 'csv');"), true);
  assert.equal(await p.run("downloadTableData('table4', 'totals.html', 'html');"), true);
  await p.page.click('#table4 .tabulator-col[tabulator-field="count"]', { button: 'right' });
  await p.page.click('#table4 .tabulator-row >> nth=1', { button: 'right' });
  await p.page.click('.section-settings-button');
  const payloads = (await p.takeMessages()).map((m) => m.payload);
  const [csv, html, header, row, button] = payloads;
  assert.deepEqual(Object.keys(csv), ['eventType', 'objectType', 'element', 'mimeType', 'filename', 'fileContents']);
  assert.equal(csv.mimeType, 'text/csv');
  assert.match(csv.fileContents, /"Class","Colour","Count","Percentage","Mean \(m\)"/);
  assert.match(csv.fileContents, /"Sand","#FF0000","5","50",""/);
  assert.equal(html.mimeType, 'text/html');
  assert.ok(!html.fileContents.includes('undefined'), html.fileContents);
  assert.ok(html.fileContents.includes('Sand'));
  assert.deepEqual(header, { eventType: 'evt_contextMenu', objectType: 'table', element: 'table4', tableComponent: 'header' });
  assert.deepEqual(row, { eventType: 'evt_contextMenu', objectType: 'table', element: 'table4', tableComponent: 'row' });
  assert.deepEqual(button, { eventType: 'evt_tableSettingsBtn', objectType: 'table', element: 'table4', tableComponent: 'settingsButton' });
  assert.equal(payloads.length, 5);
  assert.deepEqual(p.problems, []);
});

test('an HTML download is a whole UTF-8 document and a CSV download keeps the group titles', async () => {
  const p = await openPage(browser);
  await p.run("setTheme('Simple.css', false);");
  await p.run(addTableScript('table6', '.main', objectTable(), 'Objects <Summary> σ²', false));
  await p.run(replaceDataScript('table6', [{ id: 1, class: 'Sand', col: '#FF0000', wMean: 21.55, wMax: 30 }]));
  await settle(p.page);
  assert.equal(await p.run("downloadTableData('table6', 'objects.html', 'html');"), true);
  assert.equal(await p.run("downloadTableData('table6', 'objects.csv', 'csv');"), true);
  const [html, csv] = (await p.takeMessages()).map((m) => m.payload);
  const text = html.fileContents;
  assert.ok(text.startsWith('<!DOCTYPE html>\n<html>\n<head>\n<meta charset="utf-8">\n'), text);
  assert.ok(text.includes('<title>Objects &lt;Summary&gt; σ²</title>'), text);
  assert.ok(text.endsWith('</body>\n</html>\n'), text);
  assert.equal(text.split('<table').length - 1, 1, text);
  assert.ok(text.indexOf('<table') > text.indexOf('<body>'), text);
  // Without a title the file's name stands in.
  await p.run(addTableScript('table7', '.main', classTotals(), '', false));
  await settle(p.page);
  await p.run("downloadTableData('table7', 'totals.html', 'html');");
  const [untitled] = (await p.takeMessages()).map((m) => m.payload);
  assert.ok(untitled.fileContents.includes('<title>totals.html</title>'), untitled.fileContents);

  assert.equal(csv.fileContents.split('\n')[0], '"Class","Colour","Width (m) Mean","Width (m) Max"');
  assert.match(csv.fileContents, /"Sand","#FF0000","21.55","30"/);
  // The live columns keep their own titles.
  assert.deepEqual(await p.page.evaluate(() => {
    const table = Tabulator.findTable('#table6')[0];
    const group = table.getColumns(true)[2];
    return [group.getDefinition().title, ...group.getSubColumns().map((column) => column.getDefinition().title),
      ...group.getSubColumns().map((column) => 'titleDownload' in column.getDefinition())];
  }), ['Width (m)', 'Mean', 'Max', false, false]);
  assert.deepEqual(p.problems, []);
});
