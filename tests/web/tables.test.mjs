// Table scripts and the theme: Tabulator tables from options of the shapes the table classes
// send, filled by the host's replace-data script, with hostile class names kept as text.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { openBrowser, openPage, jsq, hostileNames } from './harness.mjs';

// The program's own scripts of a thin section's pages (written by tavro_page_scripts, named by
// TAVRO_PAGE_SCRIPTS) and the table of numbers as the pages show them, which the program's tests
// read too.
const scriptsFile = process.env.TAVRO_PAGE_SCRIPTS;
assert.ok(scriptsFile, 'TAVRO_PAGE_SCRIPTS names the file that tavro_page_scripts writes');
const { thinSection } = JSON.parse(readFileSync(scriptsFile, 'utf8'));
const shownNumbers = JSON.parse(readFileSync(new URL('../support/shown-numbers.json', import.meta.url), 'utf8')).cases;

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
  // A copy carries the names as text in its HTML flavour too, where Tabulator would write them as
  // markup.
  const copied = await p.page.evaluate(async () => {
    const table = Tabulator.findTable('#table3')[0];
    let copy = null;
    table.on('clipboardCopied', (plain, html) => { copy = { plain, html }; });
    copyTableData('table3');
    await new Promise((resolve) => setTimeout(resolve, 300));
    const rows = [...new DOMParser().parseFromString(copy.html, 'text/html').querySelectorAll('tbody tr')];
    return { plain: copy.plain, html: copy.html, names: rows.map((tr) => tr.children[0].textContent) };
  });
  assert.deepEqual(copied.names, hostileNames.map((name) => name.replace(/\r\n?/g, '\n')), copied.html);
  assert.ok(!copied.html.includes('<img') && !copied.html.includes('<script') && !copied.html.includes('<b>'), copied.html);
  assert.ok(copied.plain.includes(hostileNames[5]), copied.plain);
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

// Parent rows, each followed by its children, as a tree table shows and exports them.
const flatRows = (rows) => rows.flatMap((row) => [row, ...flatRows(row._children ?? [])]);
const wholeText = (value) => (value === undefined || value === null ? '' : String(value));

// A thin section's tables as the program sends them: widths, areas and ranges far below the
// decimals the cells show. The cells round them; a copy (both of its flavours), a CSV and an HTML
// download carry every number as the program sent it, the tree's child rows too.
test("copies and downloads of the program's tables carry every digit it sent", async () => {
  assert.equal(thinSection.length, 5);
  let tiny = 0;
  for (const entry of thinSection) {
    const p = await openPage(browser, entry.file);
    await p.run("setTheme('Simple.css', false, '');");
    for (const script of entry.scripts) {
      assert.notEqual(await p.run(script), false, script.slice(0, 200));
    }
    await settle(p.page);
    await p.takeMessages();
    for (const id of entry.tables) {
      const rows = flatRows(entry.rows[id]);
      const seen = await p.page.evaluate(async (id) => {
        const table = Tabulator.findTable('#' + id)[0];
        let copied = null;
        table.on('clipboardCopied', (plain, html) => { copied = { plain, html }; });
        copyTableData(id);
        await new Promise((resolve) => setTimeout(resolve, 100));
        const cells = (root) => [...root.querySelectorAll('tbody tr')].map((tr) => [...tr.children].map((td) => td.textContent));
        const parse = (html) => new DOMParser().parseFromString(html, 'text/html');
        downloadTableData(id, 'rows.csv', 'csv');
        downloadTableData(id, 'rows.html', 'html');
        const [csv, html] = window.__messages.splice(0).map((m) => m.payload.fileContents);
        const displayed = table.getRows().flatMap(function walk(row) {
          return [row.getCells().map((cell) => cell.getElement().textContent), ...(row.getTreeChildren?.() ?? []).flatMap(walk)];
        });
        return {
          fields: table.getColumns().filter((column) => column.isVisible()).map((column) => column.getField()),
          plain: copied && copied.plain,
          copiedCells: copied && cells(parse(copied.html)),
          csv,
          htmlCells: cells(parse(html)),
          displayed,
        };
      }, id);
      const name = `${entry.page} ${id}`;
      assert.ok(rows.length > 0, name);
      const expected = rows.map((row) => seen.fields.map((field) => wholeText(row[field])));
      const numeric = seen.fields.map((field) => rows.some((row) => typeof row[field] === 'number'));
      assert.deepEqual(seen.plain.split('\n').slice(-rows.length), expected.map((cells) => cells.join('\t')), name);
      assert.deepEqual(seen.copiedCells, expected, name);
      assert.deepEqual(seen.csv.split('\n').slice(1),
        expected.map((cells) => cells.map((text) => '"' + text.replaceAll('"', '""') + '"').join(',')), name);
      // The HTML file shows the colour swatch and the percent sign as the page does, and every
      // digit of the numbers.
      assert.equal(seen.htmlCells.length, rows.length, name);
      seen.htmlCells.forEach((cells, r) => numeric.forEach((isNumber, c) => {
        if (isNumber) {
          assert.equal(cells[c].replace(/%$/, ''), expected[r][c], `${name} row ${r} ${seen.fields[c]}`);
        }
      }));
      // What the cells show is rounded: a value far below the decimals shown shows as zero.
      rows.forEach((row, r) => numeric.forEach((isNumber, c) => {
        const value = row[seen.fields[c]];
        if (isNumber && typeof value === 'number' && value > 0 && value < 0.0005) {
          ++tiny;
          assert.match(seen.displayed[r][c], /^0\.0+%?$/, `${name} row ${r} ${seen.fields[c]}`);
          assert.notEqual(expected[r][c], '0', `${name} row ${r} ${seen.fields[c]}`);
        }
      }));
    }
    assert.deepEqual(p.problems, [], entry.page);
  }
  assert.ok(tiny >= 10, `${tiny} tiny numbers`);
});

// The pages round numbers as the program does where it rounds for the screen: the same table of
// cases holds toFixed, the page's own formatters and Tabulator's money formatter.
test('the page rounds numbers as the table of cases shows them', async () => {
  const p = await openPage(browser);
  await p.run("setTheme('Simple.css', false);");
  const columns = [...classColumns(),
    ...shownNumbers.map((c, i) => [
      valueColumn('p' + i, 'p' + i, '__percentFormatter__', { formatterParams: { precision: c.decimals } }),
      valueColumn('f' + i, 'f' + i, '__floatFormatter__', { formatterParams: { precision: c.decimals } }),
      valueColumn('m' + i, 'm' + i, 'money', { formatterParams: { precision: c.decimals, thousand: false } }),
    ]).flat()];
  const row = { id: 1, class: 'Sand', col: '#FF0000' };
  shownNumbers.forEach((c, i) => { row['p' + i] = c.value; row['f' + i] = c.value; row['m' + i] = c.value; });
  await p.run(addTableScript('table8', '.main', commonOptions(columns), 'Cases', false));
  await p.run(replaceDataScript('table8', [row]));
  await settle(p.page);
  const seen = await p.page.evaluate((cases) => {
    const cell = (field) => Tabulator.findTable('#table8')[0].getRows()[0].getCell(field).getElement().textContent;
    return cases.map((c, i) => ({ toFixed: c.value.toFixed(c.decimals), percent: cell('p' + i), float: cell('f' + i), money: cell('m' + i) }));
  }, shownNumbers);
  shownNumbers.forEach((c, i) => {
    const why = `${c.value} at ${c.decimals}: ${c.why}`;
    assert.equal(seen[i].toFixed, c.shown, why);
    assert.equal(seen[i].money, c.shown, why);
    // The page's own formatters take a precision of 1 or more.
    if (c.decimals > 0) {
      assert.equal(seen[i].percent, c.shown + '%', why);
      assert.equal(seen[i].float, c.shown, why);
    }
  });
  assert.deepEqual(p.problems, []);
});
