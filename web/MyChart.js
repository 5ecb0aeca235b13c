// One Chart.js chart of a result page, built from the JSON configuration that the host sends.
// JSON cannot carry functions, so the configuration names plug-ins, tooltip callbacks and line
// segment styles by text; they are replaced here by the page's own functions (ChartManager.js).
'use strict';

// A line segment whose two end points both lie at 0 on the given axis gets the value (so runs
// of zeros are drawn invisible); any other segment keeps the dataset's own style.
function processZeroSegments(ctx, value, direction) {
  if (ctx && ctx.p0 && ctx.p1 && ctx.p0.parsed && ctx.p1.parsed &&
      ctx.p0.parsed[direction] === 0 && ctx.p1.parsed[direction] === 0) {
    return value;
  }
  return undefined;
}

const segmentValues = {
  borderColor: 'rgba(0, 0, 0, 0)',
  borderWidth: 0,
  borderDash: [6, 6],
};

// The dataset keys that hold class colours, the only ones a recolour changes.
const datasetColourKeys = ['backgroundColor', 'borderColor', 'pointBackgroundColor', 'pointBorderColor'];

const segmentMarkers = {
  processZeroX: 'x',
  processZeroY: 'y',
};

// The element a selector names, or null for no match or a selector the page cannot parse.
function findElement(selector) {
  try {
    return document.querySelector(selector);
  } catch (error) {
    return null;
  }
}

function isPlainObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

function isPieLike(type) {
  return type === 'pie' || type === 'polarArea' || type === 'doughnut';
}

// Largest-triangle-three-buckets down to `samples` points, keeping the first and the last; points
// are {x, y} objects in order along the axis named by `along`.
function decimateLttb(points, samples, along) {
  const across = along === 'y' ? 'x' : 'y';
  if (!Array.isArray(points) || samples < 3 || points.length <= samples) {
    return points;
  }
  const kept = [points[0]];
  const bucket = (points.length - 2) / (samples - 2);
  let a = 0;
  for (let i = 0; i < samples - 2; i++) {
    const nextStart = Math.floor((i + 1) * bucket) + 1;
    const nextEnd = Math.min(Math.floor((i + 2) * bucket) + 1, points.length);
    let avgAlong = 0;
    let avgAcross = 0;
    for (let j = nextStart; j < nextEnd; j++) {
      avgAlong += points[j][along];
      avgAcross += points[j][across];
    }
    const count = Math.max(nextEnd - nextStart, 1);
    avgAlong /= count;
    avgAcross /= count;
    const start = Math.floor(i * bucket) + 1;
    const end = Math.floor((i + 1) * bucket) + 1;
    const pa = points[a];
    let best = start;
    let bestArea = -1;
    for (let j = start; j < end; j++) {
      const area = Math.abs((pa[along] - avgAlong) * (points[j][across] - pa[across]) -
        (pa[along] - points[j][along]) * (avgAcross - pa[across]));
      if (area > bestArea) {
        bestArea = area;
        best = j;
      }
    }
    kept.push(points[best]);
    a = best;
  }
  kept.push(points[points.length - 1]);
  return kept;
}

class MyChart {
  constructor(elementId, configJson) {
    this.elementId = elementId;
    this.config = JSON.parse(configJson);
    if (!isPlainObject(this.config)) {
      throw new TypeError('Chart configuration is not an object');
    }
    this.chart = null;
    this.contextMenuHandler = null;

    this.replacePlugins();
    this.replaceTooltipCallbacks();
    this.replaceSegmentStyles();
    this.decimateAlongY();
    this.takePointsAsGiven();

    const canvas = document.getElementById(elementId);
    if (!canvas) {
      throw new Error('No canvas with the id ' + elementId);
    }
    this.chart = new Chart(canvas, this.config);

    console.log('adding event listener for ' + elementId);
    this.contextMenuHandler = (event) => {
      event.preventDefault();
      postToHost({
        type: 'event',
        payload: { eventType: 'evt_contextMenu', objectType: 'chart', element: this.elementId },
      });
    };
    canvas.addEventListener('contextmenu', this.contextMenuHandler);
  }

  replacePlugins() {
    if (!Array.isArray(this.config.plugins)) {
      return;
    }
    this.config.plugins = this.config.plugins.map((entry) => {
      if (typeof entry === 'string' && Object.prototype.hasOwnProperty.call(chartPlugins, entry)) {
        console.log('Replaced plugin ref');
        return chartPlugins[entry];
      }
      return entry;
    });
  }

  replaceTooltipCallbacks() {
    const options = this.config.options;
    const tooltip = isPlainObject(options) && isPlainObject(options.plugins) ? options.plugins.tooltip : undefined;
    if (isPlainObject(tooltip) && isPlainObject(tooltip.callbacks)) {
      for (const [key, value] of Object.entries(tooltip.callbacks)) {
        if (typeof value === 'string' && Object.prototype.hasOwnProperty.call(tooltipCallbacks, value)) {
          tooltip.callbacks[key] = tooltipCallbacks[value];
        }
      }
    }
    // The other charts' tooltips write their values through their scales, which follow the page's
    // number convention (ChartManager.js); pie-like charts get a line of their own for it.
    if (!isPieLike(this.config.type)) {
      return;
    }
    const chartOptions = isPlainObject(this.config.options) ? this.config.options : (this.config.options = {});
    const plugins = isPlainObject(chartOptions.plugins) ? chartOptions.plugins : (chartOptions.plugins = {});
    if (plugins.tooltip === undefined) {
      plugins.tooltip = {};
    }
    if (isPlainObject(plugins.tooltip)) {
      const callbacks = isPlainObject(plugins.tooltip.callbacks) ? plugins.tooltip.callbacks : (plugins.tooltip.callbacks = {});
      if (callbacks.label === undefined) {
        callbacks.label = tooltipCallbacks.chartValueTooltipLabel;
      }
    }
  }

  replaceSegmentStyles(datasets = this.allDatasets()) {
    if (this.config.type !== 'line') {
      return;
    }
    for (const dataset of datasets) {
      if (!isPlainObject(dataset) || !isPlainObject(dataset.segment)) {
        continue;
      }
      for (const [property, value] of Object.entries(segmentValues)) {
        const marker = dataset.segment[property];
        if (typeof marker === 'string' && Object.prototype.hasOwnProperty.call(segmentMarkers, marker)) {
          const axis = segmentMarkers[marker];
          dataset.segment[property] = (ctx) => processZeroSegments(ctx, value, axis);
        }
      }
    }
  }

  // Chart.js decimates only along the x axis; a line chart along y that asks for LTTB decimation
  // gets it here, so that a profile of thousands of rows draws as quickly as one of columns.
  decimateAlongY(datasets = this.allDatasets()) {
    const options = this.config.options;
    if (this.config.type !== 'line' || !isPlainObject(options) || options.indexAxis !== 'y' ||
        options.parsing !== false) {
      return;
    }
    const decimation = isPlainObject(options.plugins) ? options.plugins.decimation : undefined;
    if (!isPlainObject(decimation) || decimation.enabled !== true || decimation.algorithm !== 'lttb') {
      return;
    }
    const samples = Number(decimation.samples);
    const threshold = Number(decimation.threshold);
    for (const dataset of datasets) {
      if (isPlainObject(dataset) && Array.isArray(dataset.data) && dataset.data.length > threshold &&
          dataset.data.every((p) => isPlainObject(p) && Number.isFinite(p.x) && Number.isFinite(p.y))) {
        dataset.data = decimateLttb(dataset.data, samples, 'y');
      }
    }
  }

  // A scatter chart of every object of a panel holds tens of thousands of {x, y} points, the form
  // Chart.js draws without parsing: it is told so, which spares it a quarter of the drawing time.
  // Asked again when datasets come or go, so that the chart parses as one made anew would.
  takePointsAsGiven() {
    const options = this.config.options;
    if (this.pointsTakenAsGiven === undefined) {
      this.pointsTakenAsGiven = false;
      if (this.config.type !== 'scatter' || !isPlainObject(options) || options.parsing !== undefined) {
        return;
      }
      this.pointsMayBeTaken = true;
    }
    if (!this.pointsMayBeTaken) {
      return;
    }
    const points = (dataset) => isPlainObject(dataset) && Array.isArray(dataset.data) &&
      dataset.data.every((p) => isPlainObject(p) && Number.isFinite(p.x) && Number.isFinite(p.y));
    this.pointsTakenAsGiven = this.allDatasets().every(points);
    if (this.pointsTakenAsGiven) {
      options.parsing = false;
    } else {
      delete options.parsing;
    }
  }

  allDatasets() {
    const data = this.config.data;
    return isPlainObject(data) && Array.isArray(data.datasets) ? data.datasets : [];
  }

  // The datasets at removed (positions among those shown, of which there must be shown) go, and
  // each of inserted ([position among the new datasets, dataset]) comes, prepared as the
  // constructor prepares a configuration's; then the classes' visibility is set as a chart made
  // anew gets it, and the chart is updated once. The other datasets and their elements stay.
  changeDatasets(shown, removed, inserted, states) {
    const datasets = this.chart === null ? null : this.chart.data.datasets;
    if (!Array.isArray(datasets) || datasets.length !== shown || !Array.isArray(removed) ||
        !Array.isArray(inserted)) {
      return false;
    }
    const positions = [...removed].filter(Number.isInteger).sort((a, b) => b - a);
    if (positions.some((position) => position < 0 || position >= datasets.length)) {
      return false;
    }
    for (const position of positions) {
      datasets.splice(position, 1);
    }
    const added = [];
    for (const entry of inserted) {
      if (!Array.isArray(entry) || !Number.isInteger(entry[0]) || !isPlainObject(entry[1])) {
        continue;
      }
      datasets.splice(Math.min(Math.max(entry[0], 0), datasets.length), 0, entry[1]);
      added.push(entry[1]);
    }
    this.replaceSegmentStyles(added);
    this.decimateAlongY(added);
    this.takePointsAsGiven();
    if (Array.isArray(states)) {
      for (const entry of states) {
        if (isPlainObject(entry) && typeof entry.name === 'string' && typeof entry.state === 'boolean') {
          this.applyVisibilityByName(entry.name, entry.state);
        }
      }
    }
    this.chart.update('none');
    return true;
  }

  hasDatasets() {
    return this.chart !== null && this.chart.data.datasets.length > 0;
  }

  isTransitionsChart() {
    return this.chart.data.voChartType === 'transitions';
  }

  // Pie-like charts and bar charts of one dataset show one class per data element.
  showsClassesAsElements() {
    const type = this.chart.config.type;
    return isPieLike(type) || (type === 'bar' && this.chart.data.datasets.length === 1);
  }

  // Applies every state first and redraws once: a redraw per class costs a full render each.
  setVisibilityStates(states) {
    if (!Array.isArray(states)) {
      return;
    }
    let changed = false;
    for (const entry of states) {
      if (isPlainObject(entry) && typeof entry.name === 'string' && typeof entry.state === 'boolean') {
        changed = this.applyVisibilityByName(entry.name, entry.state) || changed;
      }
    }
    if (changed) {
      this.chart.update('none');
    }
  }

  setDatasetVisibilityByName(name, state) {
    if (this.applyVisibilityByName(name, state)) {
      this.chart.update('none');
    }
    return true;
  }

  setDatasetVisibilityByIndex(index, state) {
    if (this.applyVisibilityByIndex(index, state)) {
      this.chart.update('none');
    }
    return true;
  }

  // The visibility of the class's datasets or data elements, without a redraw; whether it changed.
  applyVisibilityByName(name, state) {
    if (!this.hasDatasets()) {
      return false;
    }
    const datasets = this.chart.data.datasets;
    if (this.isTransitionsChart()) {
      let changed = false;
      datasets.forEach((dataset, index) => {
        if (dataset.label === name && this.chart.isDatasetVisible(index) !== Boolean(state)) {
          this.chart.setDatasetVisibility(index, Boolean(state));
          changed = true;
        }
      });
      return changed;
    }
    let index = -1;
    if (this.showsClassesAsElements()) {
      const labels = Array.isArray(this.chart.data.labels) ? this.chart.data.labels : [];
      index = labels.indexOf(name);
    } else {
      index = datasets.findIndex((dataset) => dataset.label === name);
    }
    return index >= 0 && this.applyVisibilityByIndex(index, state);
  }

  applyVisibilityByIndex(index, state) {
    if (!this.hasDatasets()) {
      return false;
    }
    const visible = Boolean(state);
    if (this.showsClassesAsElements()) {
      if (this.chart.getDataVisibility(index) !== visible) {
        this.chart.toggleDataVisibility(index);
        return true;
      }
      return false;
    }
    const datasets = this.chart.data.datasets;
    if (index < 0 || index >= datasets.length) {
      return false;
    }
    let changed = false;
    if (this.chart.isDatasetVisible(index) !== visible) {
      this.chart.setDatasetVisibility(index, visible);
      changed = true;
    }
    const linked = datasets[index].linkedDataset;
    if (typeof linked === 'string') {
      const linkedIndex = datasets.findIndex((dataset) => dataset.label === linked);
      if (linkedIndex >= 0 && this.chart.isDatasetVisible(linkedIndex) !== visible) {
        this.chart.setDatasetVisibility(linkedIndex, visible);
        changed = true;
      }
    }
    return changed;
  }

  // Each dataset takes the colour keys of the entry at its index; one redraw for all. Colours
  // move nothing: only the datasets whose colours changed have their elements' options resolved
  // again, as a whole update would resolve them, and the chart is drawn without its layout and
  // the other datasets' elements worked out anew (a scatter of every object of a panel spent
  // most of a recolour there).
  setDatasetColours(colours) {
    if (!this.hasDatasets() || !Array.isArray(colours)) {
      return false;
    }
    const datasets = this.chart.data.datasets;
    const changed = [];
    colours.forEach((entry, index) => {
      if (index >= datasets.length || !isPlainObject(entry)) {
        return;
      }
      let differs = false;
      for (const key of datasetColourKeys) {
        if (Object.prototype.hasOwnProperty.call(entry, key) &&
            JSON.stringify(datasets[index][key]) !== JSON.stringify(entry[key])) {
          datasets[index][key] = entry[key];
          differs = true;
        }
      }
      if (differs) {
        changed.push(index);
      }
    });
    const chart = this.chart;
    for (const index of changed) {
      const controller = chart.getDatasetMeta(index).controller;
      controller.configure();
      // The options its elements share are made again from the new colours: an update without
      // animation keeps the old ones, so a line's points kept their old colour.
      controller._sharedOptions = undefined;
      chart._updateDataset(index, 'none');
    }
    if (changed.length > 0) {
      chart.render();
    }
    return true;
  }

  changeDatasetLabel(oldName, newName) {
    if (!this.hasDatasets()) {
      return false;
    }
    const data = this.chart.data;
    const datasets = data.datasets;
    if (this.isTransitionsChart()) {
      for (const dataset of datasets) {
        if (dataset.label === oldName) {
          dataset.label = newName;
        }
        if (dataset.fromClass === oldName) {
          dataset.fromClass = newName;
        }
      }
    } else {
      for (const dataset of datasets) {
        if (Array.isArray(dataset.labels)) {
          dataset.labels = dataset.labels.map((label) => (label === oldName ? newName : label));
        }
      }
      const type = this.chart.config.type;
      if ((isPieLike(type) || type === 'bar') && Array.isArray(data.labels)) {
        data.labels = data.labels.map((label) => (label === oldName ? newName : label));
      }
      // Only the renamed class's own curve follows it: a curve is found by its exact label, so
      // renaming "Sand" leaves the curve of "Sandstone" alone.
      for (const dataset of datasets) {
        if (dataset.label !== oldName) {
          continue;
        }
        dataset.label = newName;
        if (typeof dataset.linkedDataset === 'string') {
          const linked = datasets.find((other) => other !== dataset && other.label === dataset.linkedDataset);
          const newLabel = dataset.linkedDataset.replace(oldName, () => newName);
          if (linked) {
            linked.label = newLabel;
          }
          dataset.linkedDataset = newLabel;
        }
      }
    }
    this.chart.update('none');
    return true;
  }

  // The canvas as a data URL, without tooltip and settings button; both are restored afterwards.
  saveImage(type) {
    const chart = this.chart;
    const tooltipOptions = chart.options.plugins.tooltip;
    const tooltipWasEnabled = tooltipOptions.enabled !== false;
    const activeElements = chart.getActiveElements();
    const tooltipElements = chart.tooltip ? chart.tooltip.getActiveElements() : [];

    chart.setActiveElements([]);
    if (chart.tooltip) {
      chart.tooltip.setActiveElements([], { x: 0, y: 0 });
    }
    if (tooltipWasEnabled) {
      tooltipOptions.enabled = false;
    }
    chart.update('none');

    const plugins = chart.config.plugins;
    const buttonIndex = Array.isArray(plugins) ? plugins.indexOf(chartPlugins.customSettingsButton) : -1;
    if (buttonIndex >= 0) {
      plugins.splice(buttonIndex, 1);
      chart.update('none');
    }

    const url = chart.toBase64Image(type);

    tooltipOptions.enabled = tooltipWasEnabled;
    chart.setActiveElements(activeElements);
    if (chart.tooltip && tooltipElements.length > 0) {
      const anchor = tooltipElements[0].element;
      chart.tooltip.setActiveElements(tooltipElements, { x: anchor.x, y: anchor.y });
    }
    chart.update('none');
    if (buttonIndex >= 0) {
      plugins.splice(buttonIndex, 0, chartPlugins.customSettingsButton);
      chart.update('none');
    }
    return url;
  }

  destroy() {
    if (this.chart === null) {
      return;
    }
    console.log('removing event listener for ' + this.elementId);
    this.chart.canvas.removeEventListener('contextmenu', this.contextMenuHandler);
    this.chart.destroy();
    this.chart = null;
  }
}
