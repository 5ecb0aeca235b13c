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
    if (!isPlainObject(tooltip) || !isPlainObject(tooltip.callbacks)) {
      return;
    }
    for (const [key, value] of Object.entries(tooltip.callbacks)) {
      if (typeof value === 'string' && Object.prototype.hasOwnProperty.call(tooltipCallbacks, value)) {
        tooltip.callbacks[key] = tooltipCallbacks[value];
      }
    }
  }

  replaceSegmentStyles() {
    const data = this.config.data;
    if (this.config.type !== 'line' || !isPlainObject(data) || !Array.isArray(data.datasets)) {
      return;
    }
    for (const dataset of data.datasets) {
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

  setVisibilityStates(states) {
    if (!Array.isArray(states)) {
      return;
    }
    for (const entry of states) {
      if (isPlainObject(entry) && typeof entry.name === 'string' && typeof entry.state === 'boolean') {
        this.setDatasetVisibilityByName(entry.name, entry.state);
      }
    }
  }

  setDatasetVisibilityByName(name, state) {
    if (!this.hasDatasets()) {
      return true;
    }
    const datasets = this.chart.data.datasets;
    if (this.isTransitionsChart()) {
      datasets.forEach((dataset, index) => {
        if (dataset.label === name) {
          this.chart.setDatasetVisibility(index, Boolean(state));
        }
      });
      this.chart.update('none');
      return true;
    }
    let index = -1;
    if (this.showsClassesAsElements()) {
      const labels = Array.isArray(this.chart.data.labels) ? this.chart.data.labels : [];
      index = labels.indexOf(name);
    } else {
      index = datasets.findIndex((dataset) => dataset.label === name);
    }
    if (index >= 0) {
      this.setDatasetVisibilityByIndex(index, state);
    }
    return true;
  }

  setDatasetVisibilityByIndex(index, state) {
    if (!this.hasDatasets()) {
      return true;
    }
    const visible = Boolean(state);
    if (this.showsClassesAsElements()) {
      if (this.chart.getDataVisibility(index) !== visible) {
        this.chart.toggleDataVisibility(index);
      }
    } else {
      const datasets = this.chart.data.datasets;
      if (index < 0 || index >= datasets.length) {
        return true;
      }
      this.chart.setDatasetVisibility(index, visible);
      const linked = datasets[index].linkedDataset;
      if (typeof linked === 'string') {
        const linkedIndex = datasets.findIndex((dataset) => dataset.label === linked);
        if (linkedIndex >= 0) {
          this.chart.setDatasetVisibility(linkedIndex, visible);
        }
      }
    }
    this.chart.update('none');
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
