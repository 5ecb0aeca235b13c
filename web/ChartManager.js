// The page's chart manager, the chart plug-ins and tooltip callbacks that chart configurations
// name by text, the stylesheet and console functions, and the page-wide wiring of keys, drops and
// the fullscreen button. Every message to the host goes through postToHost.
'use strict';

// Posts one message object to the host as JSON text. Only the selected page carries the host's
// handler, so a page without it posts nothing; a value that JSON cannot write is never thrown
// out of an event handler.
function postToHost(message) {
  let text;
  try {
    text = JSON.stringify(message);
  } catch (error) {
    if (message && message.type === 'log') {
      text = JSON.stringify({ type: 'log', message: '[unserialisable: ' + String(error && error.message) + ']' });
    } else {
      return false;
    }
  }
  const host = window.Tavro;
  if (!host || typeof host.postMessage !== 'function') {
    return false;
  }
  try {
    host.postMessage(text);
  } catch (error) {
    return false;
  }
  return true;
}

function mouseInsideSquare(event, canvas, x, y, size) {
  const rect = canvas.getBoundingClientRect();
  const mx = event.clientX - rect.left;
  const my = event.clientY - rect.top;
  return mx >= x && mx <= x + size && my >= y && my <= y + size;
}

// The listeners that customSettingsButton added to each chart's canvas, kept so that exactly
// those are removed when the chart is destroyed.
const settingsButtonListeners = new WeakMap();

const chartPlugins = {
  // Bars of the vertical class profile span their zone: from barStarts[i] over barHeights[i]
  // on the y scale, instead of rising from zero.
  horizontalBarWidth: {
    id: 'horizontalBarWidth',
    beforeDatasetsDraw(chart) {
      const dataset = chart.data.datasets[0];
      const yScale = chart.scales.y;
      if (!dataset || !yScale || !Array.isArray(dataset.barStarts) || !Array.isArray(dataset.barHeights)) {
        return;
      }
      const meta = chart.getDatasetMeta(0);
      meta.data.forEach((bar, i) => {
        const s = Number(dataset.barStarts[i]);
        const h = Number(dataset.barHeights[i]);
        if (!Number.isFinite(s) || !Number.isFinite(h)) {
          return;
        }
        const start = yScale.getPixelForValue(s);
        const end = yScale.getPixelForValue(s + h);
        bar.height = start - end;
        bar.y = end + (start - end) / 2;
      });
    },
  },

  pieDoughnutBorder: {
    id: 'pieDoughnutBorder',
    defaults: { color: 'rgba(206, 206, 206, 0.5)', width: 2, radiusDecrease: 2 },
    afterDraw(chart, args, options) {
      const area = chart.chartArea;
      if (!area) {
        return;
      }
      const width = area.right - area.left;
      const height = area.bottom - area.top;
      // A tiny chart would give a negative radius, which the canvas refuses with an exception.
      const radius = Math.max(0, Math.min(width, height) / 2 - options.radiusDecrease);
      const ctx = chart.ctx;
      ctx.save();
      ctx.beginPath();
      ctx.arc(area.left + width / 2, area.top + height / 2, radius, 0, 2 * Math.PI);
      ctx.strokeStyle = options.color;
      ctx.lineWidth = options.width;
      ctx.stroke();
      ctx.restore();
    },
  },

  customSettingsButton: {
    id: 'customSettingsButton',
    defaults: { x: 0, y: 0, size: 20 },
    beforeDraw(chart, args, options) {
      const { x, y, size } = options;
      const ctx = chart.ctx;
      ctx.save();
      ctx.beginPath();
      ctx.arc(x + size / 2, y + size / 2, Math.max(0, size / 2 - 1), 0, 2 * Math.PI);
      ctx.fillStyle = '#c04f15';
      ctx.fill();
      ctx.lineWidth = 1;
      ctx.strokeStyle = '#404040';
      ctx.stroke();
      ctx.fillStyle = '#FFFFFF';
      ctx.font = '16px Arial';
      ctx.textAlign = 'center';
      ctx.textBaseline = 'middle';
      ctx.fillText('\u2699', x + size / 2, y + size / 2 + 1);
      ctx.restore();
    },
    afterInit(chart, args, options) {
      const canvas = chart.canvas;
      const inside = (event) => {
        const { x, y, size } = chart.options.plugins.customSettingsButton || options;
        return mouseInsideSquare(event, canvas, x, y, size);
      };
      const click = (event) => {
        if (inside(event)) {
          postToHost({
            type: 'event',
            payload: {
              eventType: 'evt_chartSettingsBtn',
              objectType: 'chart',
              element: canvas.id,
              screenX: event.screenX,
              screenY: event.screenY,
            },
          });
        }
      };
      const move = (event) => {
        canvas.style.cursor = inside(event) ? 'pointer' : 'default';
      };
      canvas.addEventListener('click', click);
      canvas.addEventListener('mousemove', move);
      settingsButtonListeners.set(chart, { click, move });
    },
    beforeDestroy(chart) {
      const listeners = settingsButtonListeners.get(chart);
      if (listeners) {
        chart.canvas.removeEventListener('click', listeners.click);
        chart.canvas.removeEventListener('mousemove', listeners.move);
        settingsButtonListeners.delete(chart);
      }
    },
  },
};

// The value of a tooltip item along the chart's value axis.
function tooltipItemValue(item) {
  if (typeof item.raw === 'number') {
    return item.raw;
  }
  const parsed = item.parsed;
  if (typeof parsed === 'number') {
    return parsed;
  }
  if (parsed && typeof parsed === 'object') {
    if (typeof parsed.r === 'number') {
      return parsed.r;
    }
    const valueAxis = item.chart && item.chart.options.indexAxis === 'y' ? 'x' : 'y';
    return Number(parsed[valueAxis]);
  }
  return Number(item.raw);
}

// A non-zero number that would round to nothing but zeros at that many decimals: a thin section's
// 2e-07 m is written with three significant digits ("2e-7"), not as 0.
function roundsToZero(number, decimals) {
  return number !== 0 && Math.abs(number) < 0.5 * Math.pow(10, -decimals);
}

function formatSmall(number) {
  return String(Number(number.toPrecision(3)));
}

function formatFixed(value, decimals) {
  const number = Number(value);
  if (!Number.isFinite(number)) {
    return String(value);
  }
  return roundsToZero(number, decimals) ? formatSmall(number) : number.toFixed(decimals);
}

// Chart numbers are written as the program writes them in its tables, popups and files: with a
// decimal point and without digit grouping, whatever the system's language. Chart.js would follow
// the language, and show 39018 pixels as "39.018" in German.
const chartNumberLocale = 'en-US';
const chartNumberFormat = new Intl.NumberFormat(chartNumberLocale, { useGrouping: false, maximumFractionDigits: 3 });
Chart.defaults.locale = chartNumberLocale;
Chart.defaults.set('scale', { ticks: { format: { useGrouping: false } } });

function formatChartNumber(value) {
  const number = Number(value);
  if (!Number.isFinite(number)) {
    return String(value);
  }
  return roundsToZero(number, 3) ? formatSmall(number) : chartNumberFormat.format(number);
}

// The tooltips of charts with scales write their values through the value scale, at most three
// decimals: a value that would show as 0 there gets its significant digits as well.
const linearScale = Chart.registry.getScale('linear');
const linearScaleLabel = linearScale.prototype.getLabelForValue;
linearScale.prototype.getLabelForValue = function (value) {
  const number = Number(value);
  return Number.isFinite(number) && roundsToZero(number, 3) ? formatSmall(number) : linearScaleLabel.call(this, value);
};

const tooltipCallbacks = {
  columnVerticalClassesChartTooltipTitle(items) {
    const item = items[0];
    if (!item || !Array.isArray(item.dataset.labels)) {
      return '';
    }
    const label = item.dataset.labels[item.dataIndex];
    return label === undefined || label === null ? '' : String(label);
  },
  columnVerticalClassesChartTooltipLabel(item) {
    const heights = Array.isArray(item.dataset.barHeights) ? item.dataset.barHeights : [];
    const units = item.dataset.units === undefined ? '' : String(item.dataset.units);
    return [
      'Thickness: ' + heights[item.dataIndex] + units,
      'Luminosity: ' + formatFixed(tooltipItemValue(item), 2),
    ];
  },
  // Chart.js's own tooltip line, "dataset: value", with the value written as above: pie-like
  // charts format their values by the locale alone, with digit grouping.
  chartValueTooltipLabel(item) {
    const label = item.dataset && item.dataset.label ? item.dataset.label + ': ' : '';
    return label + formatChartNumber(tooltipItemValue(item));
  },
  percentageTooltipValueLabel(item) {
    return formatFixed(tooltipItemValue(item), 3) + '%';
  },
  transitionGroupTooltipTitle(items) {
    const item = items[0];
    if (!item) {
      return '';
    }
    return 'From Class: ' + item.dataset.fromClass + ', Direction: ' + item.label;
  },
};

class ChartManager {
  constructor() {
    this.charts = new Map();
  }

  createChart(id, configJson) {
    this.removeChart(id);
    const chart = new MyChart(id, configJson);
    this.charts.set(id, chart);
    return chart;
  }

  getChart(id) {
    return this.charts.get(id);
  }

  removeChart(id) {
    const chart = this.charts.get(id);
    if (chart) {
      chart.destroy();
      this.charts.delete(id);
    }
  }

  clear() {
    for (const id of Array.from(this.charts.keys())) {
      this.removeChart(id);
    }
    return true;
  }

  // The datasets of a chart take the colours the host sends, in dataset order; their data stay.
  setDatasetColours(id, colours) {
    const chart = this.charts.get(id);
    return chart ? chart.setDatasetColours(colours) : false;
  }

  // A chart's datasets changed in place of a new configuration (MyChart.changeDatasets); the
  // datasets that come are sent as JSON text.
  changeDatasets(id, shown, removed, insertedJson, states) {
    const chart = this.charts.get(id);
    if (!chart || typeof insertedJson !== 'string') {
      console.error('changeDatasets: no chart ' + id);
      return false;
    }
    if (!chart.changeDatasets(shown, removed, JSON.parse(insertedJson), states)) {
      console.error('changeDatasets: chart ' + id + ' does not hold the datasets the host expected');
      return false;
    }
    return true;
  }

  changeDatasetLabelInAllCharts(oldName, newName) {
    for (const chart of this.charts.values()) {
      chart.changeDatasetLabel(oldName, newName);
    }
    return true;
  }
}

const chartManager = new ChartManager();

function makeChart(elementId, configJson, visibilityStates = []) {
  if (typeof elementId !== 'string' || typeof configJson !== 'string') {
    console.error('makeChart: invalid arguments');
    return false;
  }
  let chart;
  try {
    chart = chartManager.createChart(elementId, configJson);
  } catch (error) {
    chartManager.removeChart(elementId);
    console.error('makeChart: ' + error.message);
    return false;
  }
  chart.setVisibilityStates(visibilityStates);
  return true;
}

function getChartAsImage(elementId, type = 'image/png') {
  const chart = chartManager.getChart(elementId);
  if (!chart || chart.chart === null) {
    console.log('Cannot find chart');
    return undefined;
  }
  return chart.saveImage(type);
}

// The profile page's hint shows until a column has been picked on the panel image.
function showColumnHint(shown) {
  const header = document.querySelector('.header');
  if (header) {
    header.hidden = !shown;
  }
  return true;
}

function addChartContainer(elementId, containerSelector = '.main') {
  const container = findElement(containerSelector);
  if (!container || typeof elementId !== 'string' || elementId === '') {
    console.error('Top-level container not found');
    return false;
  }
  const holder = document.createElement('div');
  holder.className = 'chart-container';
  const canvas = document.createElement('canvas');
  canvas.className = 'canvas';
  canvas.id = elementId;
  holder.appendChild(canvas);
  container.appendChild(holder);
  return true;
}

// Points the link with the given id at href, or reloads its current address when href is empty.
// With an integrity hash (online mode) the browser checks the downloaded file against it.
function applyOrReapplyStylesheet(stylesheetId, href = '', integrity = '') {
  let link = document.getElementById(stylesheetId);
  if (!link) {
    link = document.createElement('link');
    link.id = stylesheetId;
    link.rel = 'stylesheet';
    document.head.appendChild(link);
  }
  if (integrity) {
    link.crossOrigin = 'anonymous';
    link.integrity = integrity;
  } else {
    link.removeAttribute('integrity');
  }
  link.href = href ? href : link.href;
  return true;
}

let storedConsoleLog = null;

function enableConsoleLogRedirect() {
  if (storedConsoleLog === null) {
    storedConsoleLog = console.log;
  }
  const original = storedConsoleLog;
  console.log = function (...args) {
    const message = { type: 'log' };
    if (args.length > 0) {
      message.message = args[0];
    }
    postToHost(message);
    original.apply(console, args);
  };
  return true;
}

function disableConsoleLogRedirect() {
  if (storedConsoleLog !== null) {
    console.log = storedConsoleLog;
    storedConsoleLog = null;
  }
  return true;
}

document.body.addEventListener('dragover', (event) => event.preventDefault());
document.body.addEventListener('drop', (event) => event.preventDefault());

document.addEventListener('keydown', (event) => {
  postToHost({
    type: 'event',
    payload: {
      eventType: 'evt_keyDown',
      key: event.key,
      ctrl: event.ctrlKey,
      shift: event.shiftKey,
      alt: event.altKey,
      meta: event.metaKey,
    },
  });
});

{
  const fullscreenButton = document.getElementById('fullscreen-button');
  if (fullscreenButton) {
    fullscreenButton.addEventListener('click', () => {
      postToHost({ type: 'event', payload: { eventType: 'evt_exitFullscreen' } });
    });
  }
}
