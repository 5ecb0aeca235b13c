// Theme and table functions of the result pages: Tabulator tables built from the JSON options
// that the host sends, with the formatter names in them replaced by the page's formatters.
// Titles, tooltips and formatted cells are text nodes, never HTML made from data.
'use strict';

function setTheme(cssLink, sendMessageOnInit = false, integrity = '') {
  applyOrReapplyStylesheet('tabulator-style', cssLink, integrity);
  applyOrReapplyStylesheet('tavro-style', 'Tavro.css');
  if (sendMessageOnInit === true) {
    postToHost({ type: 'event', payload: { eventType: 'evt_themeApplied', objectType: 'stylesheet' } });
  }
  return true;
}

// The host sends every number whole and the formatters round what a table shows. While an HTML
// download is written they write each number whole instead: the file carries every digit.
let writingWholeNumbers = false;

function withWholeNumbers(run) {
  writingWholeNumbers = true;
  try {
    run();
  } finally {
    writingWholeNumbers = false;
  }
}

function numberWithPrecision(cell, formatterParams, defaultPrecision, suffix) {
  const value = cell.getValue();
  const precision = formatterParams && Number(formatterParams.precision) > 0
    ? Math.min(100, Math.floor(Number(formatterParams.precision))) : defaultPrecision;
  const isNumber = (typeof value === 'number' && Number.isFinite(value)) ||
    (typeof value === 'string' && value.trim() !== '' && Number.isFinite(Number(value)));
  let text = value === undefined || value === null ? '' : String(value);
  if (isNumber) {
    text = (writingWholeNumbers ? text.trim() : Number(value).toFixed(precision)) + suffix;
  }
  return document.createTextNode(text);
}

// A cell's value as it is, as text: what a copy carries.
function wholeValueFormatter(cell) {
  const value = cell.getValue();
  const text = value === undefined || value === null ? '' : (typeof value === 'object' ? JSON.stringify(value) : String(value));
  return document.createTextNode(text);
}

function colourFormatter(cell) {
  const value = cell.getValue();
  const colour = value === undefined || value === null ? '' : String(value);
  const swatch = document.createElement('div');
  swatch.style.width = '15px';
  swatch.style.height = '15px';
  swatch.style.border = '1px solid black';
  swatch.style.margin = '0 auto';
  if (colour.toLowerCase() === '#00000000') {
    swatch.style.backgroundImage = 'linear-gradient(45deg, #bfbfbf 25%, transparent 25%, transparent 75%, #bfbfbf 75%),' +
      'linear-gradient(45deg, #bfbfbf 25%, transparent 25%, transparent 75%, #bfbfbf 75%)';
    swatch.style.backgroundSize = '10px 10px';
    swatch.style.backgroundPosition = '0 0, 5px 5px';
  } else {
    // A text that is no colour leaves the square unfilled.
    swatch.style.backgroundColor = colour;
  }
  return swatch;
}

function percentFormatter(cell, formatterParams) {
  return numberWithPrecision(cell, formatterParams, 2, '%');
}

function floatFormatter(cell, formatterParams) {
  return numberWithPrecision(cell, formatterParams, 4, '');
}

const tableFormatters = {
  __colourFormatter__: colourFormatter,
  __percentFormatter__: percentFormatter,
  __floatFormatter__: floatFormatter,
};

function textTitleFormatter(cell) {
  const title = cell.getColumn().getDefinition().title;
  return document.createTextNode(title === undefined || title === null || title === '' ? '\u00a0' : String(title));
}

function textTooltip(text) {
  return () => {
    const element = document.createElement('div');
    element.textContent = text;
    return element;
  };
}

// Tabulator writes column titles and string tooltips as HTML; these come from project data, so
// every column and group gets them as text instead. A copy writes the titles into its HTML
// flavour as markup too, and into its plain text from the same list: it takes them escaped (a
// title with "<" or "&" in it is copied so in both).
function makeColumnTextsSafe(columns) {
  for (const column of columns) {
    if (column === null || typeof column !== 'object') {
      continue;
    }
    if (column.titleFormatter === undefined) {
      column.titleFormatter = textTitleFormatter;
    }
    if (column.titleClipboard === undefined && column.title !== undefined && column.title !== null) {
      column.titleClipboard = escapeHtml(String(column.title));
    }
    for (const key of ['headerTooltip', 'tooltip']) {
      if (typeof column[key] === 'string') {
        column[key] = textTooltip(column[key]);
      }
    }
    if (Array.isArray(column.columns)) {
      makeColumnTextsSafe(column.columns);
    }
  }
}

// Puts the page's formatters in for their names, has Tabulator's money formatter write numbers
// whole while an HTML download is written, and gives every column a clipboard formatter that
// writes its values whole as text (Tabulator would write them into the copy's HTML as markup).
function setUpFormatters(columns) {
  for (const column of columns) {
    if (column === null || typeof column !== 'object') {
      continue;
    }
    if (typeof column.formatter === 'string' && Object.prototype.hasOwnProperty.call(tableFormatters, column.formatter)) {
      column.formatter = tableFormatters[column.formatter];
    } else if (column.formatter === 'money' && typeof column.formatterParams !== 'function') {
      const shown = column.formatterParams !== null && typeof column.formatterParams === 'object' ? column.formatterParams : {};
      column.formatterParams = () => (writingWholeNumbers ? { ...shown, precision: false } : shown);
    }
    if (column.field !== undefined && column.formatterClipboard === undefined) {
      column.formatterClipboard = wholeValueFormatter;
    }
    if (Array.isArray(column.columns)) {
      setUpFormatters(column.columns);
    }
  }
}

function replaceFormatterNames(columns) {
  setUpFormatters(columns);
  makeColumnTextsSafe(columns);
  return columns;
}

function findTable(elementId) {
  if (typeof elementId !== 'string' || elementId === '') {
    return undefined;
  }
  const element = document.getElementById(elementId);
  if (!element) {
    return undefined;
  }
  const found = Tabulator.findTable(element);
  return Array.isArray(found) ? found[0] : undefined;
}

// Tabulator builds a table after the current script has run, and loading its initial (empty)
// data then would discard rows given earlier. The host sends rows right after the table, so
// calls that change the table wait until it is built.
function deferUntilBuilt(table) {
  let built = false;
  const pending = [];
  table.on('tableBuilt', () => {
    built = true;
    for (const call of pending.splice(0)) {
      call();
    }
  });
  table.tavroWhenBuilt = (call) => {
    if (built) {
      return call();
    }
    return new Promise((resolve, reject) => {
      pending.push(() => {
        try {
          Promise.resolve(call()).then(resolve, reject);
        } catch (error) {
          reject(error);
        }
      });
    });
  };
  for (const name of ['replaceData', 'setData', 'clearData', 'setColumns']) {
    const original = table[name].bind(table);
    table[name] = (...args) => table.tavroWhenBuilt(() => original(...args));
  }
}

function addTable(elementId, containerId, tableConfig, title = '', showSettingBtn = false) {
  if (typeof elementId !== 'string' || elementId === '' || typeof containerId !== 'string' || containerId === '' ||
      tableConfig === null || typeof tableConfig !== 'object' || Array.isArray(tableConfig)) {
    return false;
  }
  const container = findElement(containerId);
  if (!container) {
    return false;
  }

  const tableContainer = document.createElement('div');
  tableContainer.className = 'table-container';
  const titleText = title === undefined || title === null ? '' : String(title);
  if (titleText !== '' || showSettingBtn === true) {
    const header = document.createElement('div');
    header.className = 'section-header';
    if (titleText !== '') {
      const span = document.createElement('span');
      span.textContent = titleText;
      header.appendChild(span);
    }
    if (showSettingBtn === true) {
      const button = document.createElement('button');
      button.type = 'button';
      button.className = 'section-settings-button';
      button.textContent = '\u2699';
      button.addEventListener('click', () => {
        postToHost({
          type: 'event',
          payload: { eventType: 'evt_tableSettingsBtn', objectType: 'table', element: elementId, tableComponent: 'settingsButton' },
        });
      });
      header.appendChild(button);
    }
    tableContainer.appendChild(header);
  }
  const tableElement = document.createElement('div');
  tableElement.id = elementId;
  tableContainer.appendChild(tableElement);
  container.appendChild(tableContainer);

  if (Array.isArray(tableConfig.columns)) {
    replaceFormatterNames(tableConfig.columns);
  }
  // A copy is built from the clipboard formatters above: without cell formatting Tabulator puts
  // each value into the copy's HTML as markup, which a class name can be.
  if (tableConfig.clipboardCopyConfig !== null && typeof tableConfig.clipboardCopyConfig === 'object') {
    tableConfig.clipboardCopyConfig = { ...tableConfig.clipboardCopyConfig, formatCells: true };
  }
  if (typeof tableConfig.placeholder === 'string') {
    const placeholder = document.createElement('div');
    placeholder.className = 'tabulator-placeholder-contents';
    placeholder.textContent = tableConfig.placeholder;
    tableConfig.placeholder = placeholder;
  }
  const table = new Tabulator(tableElement, tableConfig);
  table.tavroTitle = titleText;
  deferUntilBuilt(table);

  const postContextMenu = (event, component) => {
    event.preventDefault();
    postToHost({
      type: 'event',
      payload: { eventType: 'evt_contextMenu', objectType: 'table', element: elementId, tableComponent: component },
    });
  };
  table.on('headerContext', (event) => postContextMenu(event, 'header'));
  table.on('rowContext', (event) => postContextMenu(event, 'row'));
  return true;
}

function clearTableData(elementId) {
  const table = findTable(elementId);
  if (!table) {
    return false;
  }
  table.clearData();
  return true;
}

function copyTableData(elementId) {
  const table = findTable(elementId);
  if (!table) {
    return false;
  }
  table.tavroWhenBuilt(() => table.copyToClipboard('visible'));
  return true;
}

function escapeHtml(text) {
  const span = document.createElement('span');
  span.textContent = text;
  return span.innerHTML;
}

function downloadTitle(definition) {
  const title = definition.titleDownload !== undefined ? definition.titleDownload : definition.title;
  return title === undefined || title === null ? '' : String(title);
}

// Runs a download with every column's download title replaced by makeTitle(its title, the
// titles of the groups above it), and puts the titles back afterwards.
function withDownloadTitles(table, makeTitle, run) {
  const saved = [];
  const replace = (columns, groups) => {
    for (const column of columns) {
      const definition = column.getDefinition();
      const title = downloadTitle(definition);
      saved.push([definition, Object.prototype.hasOwnProperty.call(definition, 'titleDownload'), definition.titleDownload]);
      definition.titleDownload = makeTitle(title, groups);
      replace(column.getSubColumns ? column.getSubColumns() : [], title === '' ? groups : [...groups, title]);
    }
  };
  replace(table.getColumns(true), []);
  try {
    run();
  } finally {
    for (const [definition, had, value] of saved.reverse()) {
      if (had) {
        definition.titleDownload = value;
      } else {
        delete definition.titleDownload;
      }
    }
  }
}

// A CSV file has one header line: a column under a group carries the group's title before its
// own, so that the objects summary's "Mean", "Min" and "Max" of the width and of the height
// stay apart.
function groupedTitle(title, groups) {
  return [...groups, title].join(' ');
}

// The table library writes a bare table: the file becomes a whole document that says it is UTF-8.
function htmlDocument(fragment, title) {
  return '<!DOCTYPE html>\n<html>\n<head>\n<meta charset="utf-8">\n<title>' + escapeHtml(title) +
    '</title>\n</head>\n<body>\n' + fragment + '\n</body>\n</html>\n';
}

function downloadTableData(elementId, filename, exportType = 'csv', exportOptions = {}) {
  const table = findTable(elementId);
  if (!table || typeof filename !== 'string' || filename === '') {
    return false;
  }
  table.tavroWhenBuilt(() => {
    table.options.downloadEncoder = (fileContents, mimeType) => {
      let text = String(fileContents);
      if (mimeType === 'text/html') {
        text = htmlDocument(text, table.tavroTitle || filename);
      }
      postToHost({
        type: 'event',
        payload: {
          eventType: 'evt_tableDataDownload',
          objectType: 'table',
          element: elementId,
          mimeType: mimeType,
          filename: filename,
          fileContents: text,
        },
      });
      return false;
    };
    const start = () => table.download(exportType, filename, exportOptions || {});
    if (exportType === 'html') {
      // The HTML export writes column titles as HTML: escaped copies stand in for them.
      withDownloadTitles(table, escapeHtml, () => withWholeNumbers(start));
    } else if (exportType === 'csv') {
      withDownloadTitles(table, groupedTitle, start);
    } else {
      start();
    }
  });
  return true;
}

function replaceTableColumns(elementId, columnConfig) {
  const table = findTable(elementId);
  if (!table || !Array.isArray(columnConfig)) {
    return false;
  }
  table.setColumns(replaceFormatterNames(columnConfig));
  return true;
}
