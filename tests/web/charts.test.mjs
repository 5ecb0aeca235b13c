// Chart scripts of the result pages: configurations of the shapes the chart classes send, fed
// through the host's script calls, checked against what Chart.js made of them.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openBrowser, openPage, jsq, hostileNames } from './harness.mjs';

let browser;
before(async () => { browser = await openBrowser(); });
after(async () => { await browser.close(); });

const baseOptions = (title, pie = false) => ({
  responsive: true,
  animation: false,
  ...(pie ? {} : { scales: { x: { title: { display: true } }, y: { title: { display: true } } } }),
  plugins: { ...(title ? { title: { display: true, text: title } } : {}), legend: { display: false } },
});

const classStates = (names, hidden = []) => names.map((name) => ({ name, state: !hidden.includes(name) }));

function lineCountsChart(names) {
  return {
    type: 'line',
    data: {
      labels: [0, 1, 2, 3, 4],
      datasets: names.map((name, i) => ({
        label: name,
        data: i === 0 ? [0, 0, 0, 3, 4] : [5, 4, 3, 2, 1],
        borderColor: '#FF0000',
        segment: { borderColor: 'processZeroY', borderWidth: 'processZeroY', borderDash: 'processZeroY' },
      })),
    },
    options: baseOptions('Lateral Variability'),
    plugins: ['customSettingsButton'],
  };
}

function pieChart(names) {
  return {
    type: 'pie',
    data: { labels: names, datasets: [{ data: names.map((_, i) => 10 * (i + 1)), backgroundColor: names.map(() => '#00FF00') }] },
    options: { ...baseOptions('Class Totals', true), plugins: { ...baseOptions('', true).plugins, tooltip: { callbacks: { label: 'percentageTooltipValueLabel' } } } },
    plugins: ['pieDoughnutBorder', 'customSettingsButton', 'notARegisteredPlugin'],
  };
}

function verticalProfileChart() {
  const options = baseOptions('Vertical Class Profile');
  Object.assign(options, { maintainAspectRatio: false, indexAxis: 'y' });
  options.scales.x = { ...options.scales.x, suggestedMin: 0, suggestedMax: 4 };
  options.scales.y = { ...options.scales.y, type: 'linear', min: 0, max: 30, offset: false, grid: { offset: false } };
  options.plugins.tooltip = { callbacks: { title: 'columnVerticalClassesChartTooltipTitle', label: 'columnVerticalClassesChartTooltipLabel' } };
  return {
    type: 'bar',
    data: {
      labels: ['Sand', 'Clay'],
      datasets: [{
        label: 'Column 3 Vertical Profile', data: [2, 0.5], backgroundColor: ['#FFFFFF', '#000000'],
        barHeights: [10, 20], barStarts: [0, 10], labels: ['Sand', 'Clay'], units: 'm',
        borderWidth: 0, barPercentage: 1, categoryPercentage: 1, inflateAmount: 0,
      }],
    },
    options,
    plugins: ['horizontalBarWidth'],
  };
}

function transitionsChart(names) {
  const datasets = [];
  names.forEach((from, stack) => names.forEach((to) => {
    if (to !== from) datasets.push({ label: to, data: [40, 60], backgroundColor: '#0000FF', stack, fromClass: from });
  }));
  const options = baseOptions('Transition Data');
  options.plugins.tooltip = { callbacks: { title: 'transitionGroupTooltipTitle', label: 'percentageTooltipValueLabel' } };
  return { type: 'bar', data: { voChartType: 'transitions', labels: ['Left', 'Right'], datasets }, options, plugins: null };
}

function histogramChart(names) {
  const datasets = [];
  for (const name of names) {
    datasets.push({ label: name, data: [1, 2, 3], linkedDataset: name + ' Curve', backgroundColor: '#FF000050' });
  }
  for (const name of names) {
    datasets.push({ label: name + ' Curve', data: [1, 2, 1], type: 'line', borderDash: [4, 4] });
  }
  return { type: 'bar', data: { labels: ['0-1', '1-2', '2-3'], datasets }, options: baseOptions('Histogram of Class Objects'), plugins: ['customSettingsButton'] };
}

async function pageWithCharts(ids, selector) {
  const p = await openPage(browser, selector ? 'columnPage.html' : 'panelPage.html');
  for (const id of ids) {
    const script = selector ? `addChartContainer('${id}', '${selector}');` : `addChartContainer('${id}');`;
    assert.equal(await p.run(script), true);
  }
  return p;
}

// Whether the charts voChart0 and voChart1 were drawn alike: same is true for two canvases of
// one size, differ counts the bytes of their pixels that are not equal.
function chartPixelsDiffer(p) {
  return p.page.evaluate(() => {
    const pixels = (id) => {
      const canvas = document.getElementById(id);
      return Array.from(canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data);
    };
    const a = pixels('voChart0');
    const b = pixels('voChart1');
    let differ = 0;
    for (let i = 0; i < a.length; i++) differ += a[i] !== b[i] ? 1 : 0;
    return { same: a.length === b.length && a.length > 0, differ };
  });
}

const makeChartScript = (id, config, states) => `makeChart('${jsq(id)}', '${jsq(JSON.stringify(config))}', ${JSON.stringify(states)});`;

test('plug-ins, tooltip callbacks and segment styles named by text become functions', async () => {
  const p = await pageWithCharts(['voChart0', 'voChart1', 'voChart2']);
  const names = ['Sand', 'Clay'];
  assert.equal(await p.run(makeChartScript('voChart0', lineCountsChart(names), classStates(names))), true);
  assert.equal(await p.run(makeChartScript('voChart1', pieChart(names), classStates(names))), true);
  assert.equal(await p.run(makeChartScript('voChart2', verticalProfileChart(), classStates(names))), true);

  const seen = await p.page.evaluate(() => {
    const kinds = (chart) => chart.config.plugins.map((plugin) => (typeof plugin === 'string' ? plugin : 'object:' + plugin.id));
    const line = Chart.getChart('voChart0');
    const pie = Chart.getChart('voChart1');
    const bars = Chart.getChart('voChart2');
    const segment = line.data.datasets[0].segment;
    const zeroRun = { p0: { parsed: { x: 0, y: 0 } }, p1: { parsed: { x: 1, y: 0 } } };
    const rising = { p0: { parsed: { x: 2, y: 0 } }, p1: { parsed: { x: 3, y: 3 } } };
    const callbacks = bars.options.plugins.tooltip.callbacks;
    const item = { dataset: bars.data.datasets[0], dataIndex: 1, raw: 0.5, parsed: { x: 0.5, y: 1 }, chart: bars };
    const meta = bars.getDatasetMeta(0);
    const y = bars.scales.y;
    return {
      linePlugins: kinds(line),
      piePlugins: kinds(pie),
      barPlugins: kinds(bars),
      segmentTypes: ['borderColor', 'borderWidth', 'borderDash'].map((key) => typeof segment[key]),
      zeroRun: [segment.borderColor(zeroRun), segment.borderWidth(zeroRun), segment.borderDash(zeroRun)],
      rising: [segment.borderColor(rising), segment.borderWidth(rising), segment.borderDash(rising)],
      pieLabel: pie.options.plugins.tooltip.callbacks.label({ raw: 12.34567, parsed: 12.34567, chart: pie }),
      title: callbacks.title([item]),
      label: callbacks.label(item),
      // The second zone starts at 10 and is 20 thick: its bar spans 10..30 on the y scale.
      zoneBar: { top: meta.data[1].y - meta.data[1].height / 2, bottom: meta.data[1].y + meta.data[1].height / 2 },
      zoneScale: { top: y.getPixelForValue(30), bottom: y.getPixelForValue(10) },
    };
  });
  assert.deepEqual(seen.linePlugins, ['object:customSettingsButton']);
  assert.deepEqual(seen.piePlugins, ['object:pieDoughnutBorder', 'object:customSettingsButton', 'notARegisteredPlugin']);
  assert.deepEqual(seen.barPlugins, ['object:horizontalBarWidth']);
  assert.deepEqual(seen.segmentTypes, ['function', 'function', 'function']);
  assert.deepEqual(seen.zeroRun, ['rgba(0, 0, 0, 0)', 0, [6, 6]]);
  assert.deepEqual(seen.rising, [null, null, null].map(() => undefined));
  assert.equal(seen.pieLabel, '12.346%');
  assert.equal(seen.title, 'Clay');
  assert.deepEqual(seen.label, ['Thickness: 20m', 'Luminosity: 0.50']);
  assert.ok(Math.abs(seen.zoneBar.top - seen.zoneScale.top) < 0.01, JSON.stringify(seen));
  assert.ok(Math.abs(seen.zoneBar.bottom - seen.zoneScale.bottom) < 0.01, JSON.stringify(seen));
  assert.deepEqual(p.problems, []);
});

test('tooltips write a non-zero value that rounds to zero with its significant digits', async () => {
  const p = await pageWithCharts(['voChart0', 'voChart1', 'voChart2']);
  const names = ['Sand', 'Clay'];
  const values = [0.000123, 2e-7, 0, 12.5, -3.4e-6, 0.0004996, 0.0005];
  const line = { type: 'line', data: { labels: values.map((_, i) => i), datasets: [{ label: 'Sand', data: values }] }, options: baseOptions('Lateral Variability') };
  assert.equal(await p.run(makeChartScript('voChart0', line, classStates(['Sand']))), true);
  assert.equal(await p.run(makeChartScript('voChart1', pieChart(names), classStates(names))), true);
  assert.equal(await p.run(makeChartScript('voChart2', verticalProfileChart(), classStates(names))), true);
  const seen = await p.page.evaluate((list) => {
    const line = Chart.getChart('voChart0');
    const pie = Chart.getChart('voChart1');
    const bars = Chart.getChart('voChart2');
    return list.map((value, index) => {
      // The line chart's own tooltip, as the pointer over a point shows it.
      line.tooltip.setActiveElements([{ datasetIndex: 0, index }], { x: 0, y: 0 });
      line.update('none');
      return {
        value: line.tooltip.body.flatMap((b) => b.lines)[0],
        percentage: pie.options.plugins.tooltip.callbacks.label({ raw: value, parsed: value, chart: pie }),
        luminosity: bars.options.plugins.tooltip.callbacks.label({ dataset: bars.data.datasets[0], dataIndex: 1, raw: value, parsed: { x: value, y: 1 }, chart: bars })[1],
      };
    });
  }, values);
  const expected = [
    { value: 'Sand: 0.000123', percentage: '0.000123%', luminosity: 'Luminosity: 0.000123' },
    { value: 'Sand: 2e-7', percentage: '2e-7%', luminosity: 'Luminosity: 2e-7' },
    { value: 'Sand: 0', percentage: '0.000%', luminosity: 'Luminosity: 0.00' },
    { value: 'Sand: 12.5', percentage: '12.500%', luminosity: 'Luminosity: 12.50' },
    { value: 'Sand: -0.0000034', percentage: '-0.0000034%', luminosity: 'Luminosity: -0.0000034' },
    { value: 'Sand: 0.0005', percentage: '0.0005%', luminosity: 'Luminosity: 0.0005' },
    { value: 'Sand: 0.001', percentage: '0.001%', luminosity: 'Luminosity: 0.0005' },
  ];
  values.forEach((value, i) => assert.deepEqual(seen[i], expected[i], String(value)));
  assert.deepEqual(p.problems, []);
});

test('empty configurations of a panel-less engine draw without errors', async () => {
  const p = await pageWithCharts(['voChart0', 'voChart1', 'voChart2'], '.chart-holder');
  const empty = { type: 'bar', data: null, options: baseOptions('Vertical Class Profile'), plugins: null };
  const emptyTransitions = transitionsChart([]);
  delete emptyTransitions.data.labels;
  delete emptyTransitions.data.datasets;
  const emptyPie = { type: 'pie', data: { labels: [], datasets: [] }, options: baseOptions('Class Totals', true), plugins: ['pieDoughnutBorder'] };
  for (const [id, config] of [['voChart0', empty], ['voChart1', emptyTransitions], ['voChart2', emptyPie]]) {
    assert.equal(await p.run(makeChartScript(id, config, [])), true);
  }
  assert.equal(await p.run("chartManager.getChart('voChart1').setDatasetVisibilityByName('Sand', false);"), true);
  assert.equal(await p.run("chartManager.changeDatasetLabelInAllCharts('Sand', 'Silt');"), true);
  assert.equal(await p.page.evaluate(() => ['voChart0', 'voChart1', 'voChart2'].every((id) => Chart.getChart(id))), true);
  assert.equal(await p.page.evaluate(() => document.querySelectorAll('.chart-holder > .chart-container > canvas.canvas').length), 3);
  // A broken configuration is refused and leaves no chart behind.
  assert.equal(await p.run("makeChart('voChart0', '{not json', []);"), false);
  assert.equal(await p.page.evaluate(() => Chart.getChart('voChart0')), undefined);
  assert.equal(await p.run("addChartContainer('voChart9', '.nowhere');"), false);
  assert.ok(p.problems.length === 2 && p.problems.every((line) => line.startsWith('error:')), p.problems.join('\n'));
});

// A row profile asks for the decimation that Chart.js applies along x only: the page applies it.
test('profiles of many rows are decimated along y as profiles of many columns are along x', async () => {
  const p = await pageWithCharts(['voChart0', 'voChart1', 'voChart2']);
  const points = (along) => Array.from({ length: 1000 }, (_, i) => (along === 'y'
    ? { x: 50 + 40 * Math.sin(i / 9) + (i === 500 ? 30 : 0), y: i * 0.01 }
    : { x: i * 0.01, y: 50 + 40 * Math.sin(i / 9) }));
  const profile = (indexAxis, decimation) => ({
    type: 'line',
    data: { datasets: [{ label: 'Sand', data: points(indexAxis), borderColor: '#FF0000', fill: indexAxis === 'y' }] },
    options: {
      ...baseOptions('Profile'),
      indexAxis,
      parsing: false,
      plugins: { legend: { display: false },
        ...(decimation ? { decimation: { enabled: true, algorithm: 'lttb', samples: 100, threshold: 100 } } : {}) },
    },
    plugins: [],
  });
  assert.equal(await p.run(makeChartScript('voChart0', profile('y', true), [])), true);
  assert.equal(await p.run(makeChartScript('voChart1', profile('y', false), [])), true);
  assert.equal(await p.run(makeChartScript('voChart2', profile('x', true), [])), true);
  const kept = await p.page.evaluate(() => ['voChart0', 'voChart1', 'voChart2'].map((id) => {
    const data = Chart.getChart(id).data.datasets[0].data;
    return { length: data.length, first: data[0].y, last: data[data.length - 1].y, spike: data.some((q) => q.x > 85) };
  }));
  // Down to 100 points, ends and the outstanding point kept; without the request all 1000 stay.
  assert.deepEqual(kept[0], { length: 100, first: 0, last: 9.99, spike: true });
  assert.equal(kept[1].length, 1000);
  // Along x the page leaves the data to Chart.js, which decimates while drawing.
  assert.equal(kept[2].length, 1000);
  assert.deepEqual(p.problems, []);
});

test('a tiny doughnut chart draws its border without a negative radius', async () => {
  const p = await pageWithCharts(['voChart0']);
  await p.page.evaluate(() => {
    const holder = document.getElementById('voChart0').parentElement;
    holder.style.height = '12px';
    holder.style.width = '12px';
    holder.style.padding = '0px';
  });
  const config = pieChart(['Sand']);
  config.type = 'doughnut';
  config.options.maintainAspectRatio = false;
  assert.equal(await p.run(makeChartScript('voChart0', config, [])), true);
  assert.deepEqual(p.problems, []);
});

test('visibility states hide classes by label, by position, and with their linked curve', async () => {
  const names = ['Sand', 'Clay', 'Silt'];
  const p = await pageWithCharts(['voChart0', 'voChart1', 'voChart2', 'voChart3']);
  await p.run(makeChartScript('voChart0', lineCountsChart(names), classStates(names, ['Clay', 'Gravel'])));
  await p.run(makeChartScript('voChart1', pieChart(names), classStates(names, ['Silt'])));
  await p.run(makeChartScript('voChart2', transitionsChart(names), classStates(names, ['Sand'])));
  await p.run(makeChartScript('voChart3', histogramChart(names), classStates(names, ['Clay'])));
  const seen = await p.page.evaluate(() => {
    const hidden = (id) => Chart.getChart(id).data.datasets
      .map((dataset, i) => (Chart.getChart(id).isDatasetVisible(i) ? null : dataset.label + (dataset.fromClass ? '<-' + dataset.fromClass : '')))
      .filter(Boolean);
    const pie = Chart.getChart('voChart1');
    return {
      line: hidden('voChart0'),
      pie: [0, 1, 2].map((i) => pie.getDataVisibility(i)),
      transitions: hidden('voChart2'),
      histogram: hidden('voChart3'),
    };
  });
  assert.deepEqual(seen.line, ['Clay']);
  assert.deepEqual(seen.pie, [true, true, false]);
  assert.deepEqual(seen.transitions, ['Sand<-Clay', 'Sand<-Silt']);
  assert.deepEqual(seen.histogram, ['Clay', 'Clay Curve']);

  assert.equal(await p.run("chartManager.getChart('voChart3').setDatasetVisibilityByName('Clay', true);"), true);
  assert.deepEqual(await p.page.evaluate(() => Chart.getChart('voChart3').data.datasets.filter((d, i) => !Chart.getChart('voChart3').isDatasetVisible(i)).length), 0);
  assert.deepEqual(p.problems, []);
});

test('renaming a class renames labels, the transition source and only its own curve', async () => {
  const names = ['Sand', 'Sandstone'];
  const p = await pageWithCharts(['voChart0', 'voChart1', 'voChart2']);
  await p.run(makeChartScript('voChart0', transitionsChart(names), []));
  await p.run(makeChartScript('voChart1', histogramChart(['Sandstone', 'Sand']), []));
  await p.run(makeChartScript('voChart2', pieChart(names), []));
  assert.equal(await p.run("chartManager.changeDatasetLabelInAllCharts('Sand', 'Silt');"), true);
  const seen = await p.page.evaluate(() => {
    const transitions = Chart.getChart('voChart0');
    const title = transitions.options.plugins.tooltip.callbacks.title([{ dataset: transitions.data.datasets[1], label: 'Left' }]);
    return {
      transitions: transitions.data.datasets.map((d) => d.fromClass + '->' + d.label),
      title,
      histogram: Chart.getChart('voChart1').data.datasets.map((d) => d.label + (d.linkedDataset ? ' ~ ' + d.linkedDataset : '')),
      pie: Chart.getChart('voChart2').data.labels,
    };
  });
  assert.deepEqual(seen.transitions, ['Silt->Sandstone', 'Sandstone->Silt']);
  assert.equal(seen.title, 'From Class: Sandstone, Direction: Left');
  assert.deepEqual(seen.histogram, ['Sandstone ~ Sandstone Curve', 'Silt ~ Silt Curve', 'Sandstone Curve', 'Silt Curve']);
  assert.deepEqual(seen.pie, ['Silt', 'Sandstone']);
  assert.deepEqual(p.problems, []);
});

test('new dataset colours change only the colour keys of the chart that is drawn', async () => {
  const p = await pageWithCharts(['voChart0', 'voChart1']);
  await p.run(makeChartScript('voChart0', lineCountsChart(['Sand', 'Clay']), []));
  await p.run(makeChartScript('voChart1', pieChart(['Sand', 'Clay']), []));
  await p.page.evaluate(() => { Chart.getChart('voChart0').keptMark = true; });
  const colours = [
    { borderColor: '#102030', data: [9, 9, 9, 9, 9] },
    { borderColor: '#405060' },
    { borderColor: '#708090' },
  ];
  assert.equal(await p.run(`chartManager.setDatasetColours('voChart0', ${JSON.stringify(colours)});`), true);
  assert.equal(await p.run(`chartManager.setDatasetColours('voChart1', [{ backgroundColor: ['#111111', '#222222'] }]);`), true);
  assert.equal(await p.run("chartManager.setDatasetColours('voChart9', []);"), false);
  const seen = await p.page.evaluate(() => {
    const lines = Chart.getChart('voChart0');
    return {
      kept: lines.keptMark === true,
      borders: lines.data.datasets.map((d) => d.borderColor),
      data: lines.data.datasets.map((d) => d.data.join(',')),
      pie: Chart.getChart('voChart1').data.datasets[0].backgroundColor,
    };
  });
  assert.equal(seen.kept, true);
  assert.deepEqual(seen.borders, ['#102030', '#405060']);
  assert.deepEqual(seen.data, ['0,0,0,3,4', '5,4,3,2,1']);
  assert.deepEqual(seen.pie, ['#111111', '#222222']);
  assert.deepEqual(p.problems, []);
});

// A recolour draws what a chart made anew with the new colours draws, pixel for pixel, for a
// scatter, lines (hidden one included) and a pie, and works out again only the elements of the
// datasets whose colours changed: the others and the layout are left as they are.
test('new dataset colours draw what a new chart draws, the unchanged datasets left alone', async () => {
  const names = ['Sand', 'Clay', 'Silt'];
  const scatter = {
    type: 'scatter',
    data: { datasets: names.map((name, i) => ({ label: name, backgroundColor: ['#FF0000', '#00FF00', '#0000FF'][i],
      data: Array.from({ length: 400 }, (_, k) => ({ x: (k * 7 + i * 13) % 97, y: (k * 11 + i * 5) % 89 })) })) },
    options: baseOptions('Object Width vs Thickness'),
    plugins: ['customSettingsButton'],
  };
  const lines = lineCountsChart(names);
  const pie = pieChart(names);
  const recoloured = (config, index, entry) => {
    const copy = JSON.parse(JSON.stringify(config));
    Object.assign(copy.data.datasets[index], entry);
    return copy;
  };
  const cases = [
    { chart: scatter, index: 1, entry: { backgroundColor: '#123456' }, hidden: [] },
    { chart: lines, index: 2, entry: { borderColor: '#654321' }, hidden: ['Clay'] },
    { chart: pie, index: 0, entry: { backgroundColor: ['#00FF00', '#abcdef', '#00FF00'] }, hidden: ['Silt'] },
  ];
  for (const c of cases) {
    const p = await pageWithCharts(['voChart0', 'voChart1']);
    const states = classStates(names, c.hidden);
    assert.equal(await p.run(makeChartScript('voChart0', c.chart, states)), true);
    assert.equal(await p.run(makeChartScript('voChart1', recoloured(c.chart, c.index, c.entry), states)), true);
    // What the recolour works out again.
    await p.page.evaluate(() => {
      const chart = Chart.getChart('voChart0');
      window.worked = { datasets: [], layouts: 0 };
      chart.getSortedVisibleDatasetMetas();
      chart.data.datasets.forEach((_, i) => {
        const controller = chart.getDatasetMeta(i).controller;
        const update = controller.update.bind(controller);
        controller.update = (mode) => { window.worked.datasets.push(i); return update(mode); };
      });
      const layout = chart._updateLayout.bind(chart);
      chart._updateLayout = (...args) => { window.worked.layouts++; return layout(...args); };
    });
    const colours = c.chart.data.datasets.map((d, i) => (i === c.index ? c.entry : {
      backgroundColor: d.backgroundColor, borderColor: d.borderColor }));
    assert.equal(await p.run(`chartManager.setDatasetColours('voChart0', ${JSON.stringify(colours)});`), true);
    const seen = { ...(await chartPixelsDiffer(p)), worked: await p.page.evaluate(() => window.worked) };
    assert.ok(seen.same, c.chart.type);
    assert.equal(seen.differ, 0, c.chart.type);
    assert.deepEqual(seen.worked, { datasets: [c.index], layouts: 0 }, c.chart.type);
    assert.deepEqual(p.problems, []);
  }
});

// A class out of use or back in use: the chart's datasets changed in place draw what a chart made
// anew from the new configuration draws, its classes' visibility and its parsing included.
test('changed datasets draw what a new chart of the new configuration draws', async () => {
  const names = ['Sand', 'Clay', 'Silt'];
  const scatterOf = (classes) => ({
    type: 'scatter',
    data: { datasets: classes.map((name) => {
      const i = names.indexOf(name);
      return { label: name, backgroundColor: ['#FF0000', '#00FF00', '#0000FF'][i],
        data: Array.from({ length: 300 }, (_, k) => ({ x: (k * 7 + i * 13) % (60 + 40 * i), y: (k * 11 + i * 5) % 89 })) };
    }) },
    options: baseOptions('Object Width vs Thickness'),
    plugins: ['customSettingsButton'],
  });
  const linesOf = (classes) => {
    const config = lineCountsChart(names);
    config.data.datasets = config.data.datasets.filter((d) => classes.includes(d.label));
    return config;
  };
  const histogramOf = (classes) => histogramChart(classes);
  const cases = [
    { name: 'scatter, a class out', make: scatterOf, from: names, to: ['Sand', 'Silt'], hidden: [] },
    { name: 'scatter, a class back, the axis wider', make: scatterOf, from: ['Sand', 'Clay'], to: names, hidden: ['Sand'] },
    { name: 'lines with segment styles, a class back', make: linesOf, from: ['Clay', 'Silt'], to: names, hidden: ['Silt'] },
    { name: 'histogram with its curves, a class out', make: histogramOf, from: names, to: ['Sand', 'Silt'], hidden: ['Sand'] },
  ];
  for (const c of cases) {
    const p = await pageWithCharts(['voChart0', 'voChart1']);
    const states = classStates(c.to, c.hidden);
    const before = c.make(c.from);
    const after = c.make(c.to);
    assert.equal(await p.run(makeChartScript('voChart0', before, classStates(c.from, c.hidden))), true);
    assert.equal(await p.run(makeChartScript('voChart1', after, states)), true);
    const key = (d) => JSON.stringify(d);
    const removed = before.data.datasets.map((d, i) => (after.data.datasets.some((e) => key(e) === key(d)) ? -1 : i))
      .filter((i) => i >= 0);
    const inserted = after.data.datasets.map((d, i) => [i, d])
      .filter(([, d]) => !before.data.datasets.some((e) => key(e) === key(d)));
    assert.equal(await p.run(`chartManager.changeDatasets('voChart0', ${before.data.datasets.length}, ${JSON.stringify(removed)}, '${jsq(JSON.stringify(inserted))}', ${JSON.stringify(states)});`), true, c.name);
    const seen = { ...(await chartPixelsDiffer(p)), ...(await p.page.evaluate(() => {
      const shown = (id) => {
        const chart = Chart.getChart(id);
        return chart.data.datasets.map((d, i) => ({ label: d.label, visible: chart.isDatasetVisible(i), points: d.data.length,
          parsing: chart.options.parsing }));
      };
      return { changed: shown('voChart0'), made: shown('voChart1') };
    })) };
    assert.ok(seen.same, c.name);
    assert.deepEqual(seen.changed, seen.made, c.name);
    assert.equal(seen.differ, 0, c.name);
    assert.deepEqual(p.problems, [], c.name);
  }
  // A chart that does not hold the datasets the host counted is left as it is.
  const p = await pageWithCharts(['voChart0']);
  assert.equal(await p.run(makeChartScript('voChart0', scatterOf(names), [])), true);
  assert.equal(await p.run("chartManager.changeDatasets('voChart0', 2, [1], '[]', []);"), false);
  assert.equal(await p.page.evaluate(() => Chart.getChart('voChart0').data.datasets.length), 3);
  assert.equal(await p.run("chartManager.changeDatasets('voChart7', 2, [1], '[]', []);"), false);
  assert.equal(p.problems.length, 2);
});

test('hostile class names reach the charts unchanged and stay text', async () => {
  const p = await pageWithCharts(['voChart0', 'voChart1']);
  await p.run(makeChartScript('voChart0', lineCountsChart(hostileNames), classStates(hostileNames, [hostileNames[3]])));
  await p.run(makeChartScript('voChart1', pieChart(hostileNames), classStates(hostileNames)));
  for (const name of hostileNames) {
    assert.equal(await p.run(`chartManager.getChart('voChart1').setDatasetVisibilityByName('${jsq(name)}', false);`), true);
  }
  assert.equal(await p.run(`chartManager.changeDatasetLabelInAllCharts('${jsq(hostileNames[0])}', '${jsq(hostileNames[4])}');`), true);
  const seen = await p.page.evaluate(() => ({
    labels: Chart.getChart('voChart0').data.datasets.map((d) => d.label),
    hidden: Chart.getChart('voChart0').data.datasets.map((d, i) => !Chart.getChart('voChart0').isDatasetVisible(i)),
    pieVisible: Chart.getChart('voChart1').data.labels.map((_, i) => Chart.getChart('voChart1').getDataVisibility(i)),
    pwned: window.__pwned,
    injected: document.querySelectorAll('body script:not([src]), img:not([id]), b').length,
  }));
  assert.deepEqual(seen.labels, [hostileNames[4], ...hostileNames.slice(1)]);
  assert.deepEqual(seen.hidden, hostileNames.map((_, i) => i === 3));
  assert.deepEqual(seen.pieVisible, hostileNames.map(() => false));
  assert.equal(seen.pwned, undefined);
  assert.equal(seen.injected, 0);
  assert.deepEqual(p.problems, []);
});

test('the settings button, context menu, keys and fullscreen button post their events', async () => {
  const p = await pageWithCharts(['voChart0']);
  const config = lineCountsChart(['Sand']);
  await p.run(makeChartScript('voChart0', config, []));
  await p.run(makeChartScript('voChart0', config, []));
  const box = await p.page.locator('#voChart0').boundingBox();
  await p.page.mouse.move(box.x + 10, box.y + 10);
  assert.equal(await p.page.evaluate(() => document.getElementById('voChart0').style.cursor), 'pointer');
  await p.page.mouse.click(box.x + 10, box.y + 10);
  await p.page.mouse.click(box.x + 100, box.y + 100);
  await p.page.mouse.click(box.x + 100, box.y + 100, { button: 'right' });
  await p.page.keyboard.press('Control+o');
  await p.page.evaluate(() => { document.getElementById('fullscreen-button').style.display = 'block'; });
  await p.page.click('#fullscreen-button');
  const messages = await p.takeMessages();
  const payloads = messages.map((m) => m.payload);
  assert.ok(messages.every((m) => m.type === 'event'));
  const settings = payloads.filter((m) => m.eventType === 'evt_chartSettingsBtn');
  assert.equal(settings.length, 1, 'one click on the gear of a chart drawn twice posts once');
  assert.deepEqual(Object.keys(settings[0]), ['eventType', 'objectType', 'element', 'screenX', 'screenY']);
  assert.equal(settings[0].element, 'voChart0');
  assert.equal(typeof settings[0].screenX, 'number');
  assert.deepEqual(payloads.filter((m) => m.eventType === 'evt_contextMenu'), [{ eventType: 'evt_contextMenu', objectType: 'chart', element: 'voChart0' }]);
  const keys = payloads.filter((m) => m.eventType === 'evt_keyDown');
  assert.deepEqual(keys.at(-1), { eventType: 'evt_keyDown', key: 'o', ctrl: true, shift: false, alt: false, meta: false });
  assert.deepEqual(payloads.at(-1), { eventType: 'evt_exitFullscreen' });
  assert.deepEqual(p.problems, []);
});

test('a chart image leaves out the tooltip and the gear and restores both', async () => {
  const p = await pageWithCharts(['voChart0']);
  await p.run(makeChartScript('voChart0', lineCountsChart(['Sand', 'Clay']), []));
  const box = await p.page.locator('#voChart0').boundingBox();
  const point = await p.page.evaluate(() => {
    const element = Chart.getChart('voChart0').getDatasetMeta(1).data[2];
    return { x: element.x, y: element.y };
  });
  await p.page.mouse.move(box.x + point.x, box.y + point.y);
  assert.equal(await p.page.evaluate(() => Chart.getChart('voChart0').tooltip.opacity), 1);
  const url = await p.run("getChartAsImage('voChart0', 'image/png');");
  assert.match(url, /^data:image\/png;base64,/);
  const gearAlpha = await p.page.evaluate(async (url) => {
    const image = new Image();
    image.src = url;
    await image.decode();
    const canvas = document.createElement('canvas');
    canvas.width = image.width;
    canvas.height = image.height;
    const ctx = canvas.getContext('2d');
    ctx.drawImage(image, 0, 0);
    const ratio = image.width / document.getElementById('voChart0').clientWidth;
    return ctx.getImageData(Math.round(10 * ratio), Math.round(10 * ratio), 1, 1).data[3];
  }, url);
  assert.equal(gearAlpha, 0);
  const after = await p.page.evaluate(() => {
    const chart = Chart.getChart('voChart0');
    return {
      enabled: chart.options.plugins.tooltip.enabled,
      plugins: chart.config.plugins.map((plugin) => plugin.id),
      tooltipActive: chart.tooltip.getActiveElements().length > 0,
    };
  });
  assert.deepEqual(after, { enabled: true, plugins: ['customSettingsButton'], tooltipActive: true });
  // Without a tooltip on screen the image is the same.
  await p.page.mouse.move(box.x - 5, box.y - 5);
  assert.equal(await p.page.evaluate(() => Chart.getChart('voChart0').tooltip.getActiveElements().length), 0);
  assert.equal(await p.run("getChartAsImage('voChart0', 'image/png');"), url);
  assert.equal(await p.run("getChartAsImage('voChart7');"), undefined);
  assert.deepEqual(p.problems, []);
});

test('the console redirect posts first arguments, survives cyclic objects and switches off', async () => {
  const p = await openPage(browser);
  assert.equal(await p.run('enableConsoleLogRedirect();'), true);
  assert.equal(await p.run('enableConsoleLogRedirect();'), true);
  await p.page.evaluate(() => {
    const cyclic = { name: 'loop' };
    cyclic.self = cyclic;
    console.log('text', 2);
    console.log({ a: [1, 'b'] });
    console.log();
    console.log(cyclic);
  });
  assert.equal(await p.run('disableConsoleLogRedirect();'), true);
  assert.equal(await p.run('disableConsoleLogRedirect();'), true);
  await p.page.evaluate(() => console.log('not posted'));
  const messages = await p.takeMessages();
  assert.equal(messages.length, 4, JSON.stringify(messages));
  assert.deepEqual(messages.slice(0, 3), [{ type: 'log', message: 'text' }, { type: 'log', message: { a: [1, 'b'] } }, { type: 'log' }]);
  assert.equal(messages[3].type, 'log');
  assert.equal(typeof messages[3].message, 'string');
  assert.deepEqual(p.problems, []);
});

// In a decimal-comma language the charts still write numbers as the program's tables and files
// do: a decimal point and no digit grouping, in ticks and tooltips alike.
test('chart ticks and tooltips keep the decimal point in a German browser', async () => {
  const german = await openBrowser({ locale: 'de-DE' });
  try {
    const p = await openPage(german);
    assert.equal(await p.page.evaluate(() => new Intl.NumberFormat().format(39018.5)), '39.018,5');
    const ids = ['voChart0', 'voChart1', 'voChart2', 'voChart3'];
    for (const id of ids) {
      assert.equal(await p.run(`addChartContainer('${id}');`), true);
    }
    const counts = {
      type: 'pie',
      data: { labels: ['Sand', 'Shale'], datasets: [{ label: 'Totals', data: [39018, 80982], backgroundColor: ['#FF0000', '#00FF00'] }] },
      options: baseOptions('Class Totals', true),
      plugins: ['pieDoughnutBorder'],
    };
    const percentages = pieChart(['Sand', 'Shale']);
    percentages.data.datasets[0].data = [32.515, 67.485];
    const lateral = lineCountsChart(['Sand']);
    lateral.data.labels = [0, 1, 2];
    lateral.data.datasets[0].data = [1200.25, 15000.5, 30000];
    lateral.options.scales.x = { type: 'linear', min: 0, max: 2.5 };
    const scatter = {
      type: 'scatter',
      data: { datasets: [{ label: 'Sand', data: [{ x: 1.25, y: 2500.5 }, { x: 2.75, y: 12000 }] }] },
      options: baseOptions('Object Width vs Thickness'),
    };
    const configs = [counts, percentages, lateral, scatter];
    for (let i = 0; i < ids.length; ++i) {
      assert.equal(await p.run(makeChartScript(ids[i], configs[i], [])), true);
    }
    const seen = await p.page.evaluate((chartIds) => chartIds.map((id) => {
      const chart = Chart.getChart(id);
      chart.tooltip.setActiveElements([{ datasetIndex: 0, index: 0 }], { x: 0, y: 0 });
      chart.update('none');
      const ticks = Object.values(chart.scales).filter((s) => s.axis !== 'r').flatMap((s) => s.ticks.map((t) => t.label));
      return { tooltip: chart.tooltip.body.flatMap((b) => b.lines), ticks };
    }), ids);
    assert.deepEqual(seen.map((s) => s.tooltip),
      [['Totals: 39018'], ['32.515%'], ['Sand: 1200.25'], ['Sand: (1.25, 2500.5)']]);
    const ticks = [...seen[2].ticks, ...seen[3].ticks];
    assert.ok(ticks.includes('30000') && ticks.includes('0.5'), JSON.stringify(ticks));
    assert.ok(ticks.every((tick) => /^-?\d+(\.\d+)?$/.test(tick)), JSON.stringify(ticks));
    assert.deepEqual(p.problems, []);
  } finally {
    await german.close();
  }
});
