// Image cards of the result pages: an optional title bar with a settings button, a chessboard
// behind transparent pixels, pan and zoom, and clicks reported in image pixels.
'use strict';

let reverseZoom = -1;
const panZoomInstances = new Map();

// A drag shorter than this (CSS pixels) still counts as a click.
const clickSlop = 3;

const transparentPixel = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAAC0lEQVR4nGNgAAIAAAUAAXpeqz8AAAAASUVORK5CYII=';

function updateZoomDirection(isReversed) {
  reverseZoom = isReversed === true ? 1 : -1;
  return true;
}

function generateChessboardSVGURI(s) {
  const size = Number(s);
  if (!(size >= 1)) {
    console.error('Invalid grid size');
    return undefined;
  }
  const d = 2 * size;
  const svg = '<svg xmlns="http://www.w3.org/2000/svg" width="' + d + '" height="' + d + '" viewBox="0 0 ' + d + ' ' + d + '">' +
    '<rect x="0" y="0" width="' + size + '" height="' + size + '" fill="#fff"/>' +
    '<rect x="' + size + '" y="0" width="' + size + '" height="' + size + '" fill="#bfbfbf"/>' +
    '<rect x="0" y="' + size + '" width="' + size + '" height="' + size + '" fill="#bfbfbf"/>' +
    '<rect x="' + size + '" y="' + size + '" width="' + size + '" height="' + size + '" fill="#fff"/>' +
    '</svg>';
  return 'data:image/svg+xml;base64,' + btoa(svg);
}

// The largest box of the image's aspect ratio that is 0.75 of the window high, narrowed to the
// container's width; small images are scaled up to it.
function calculateContainerSize(container, width, height) {
  let boxHeight = window.innerHeight * 0.75;
  let boxWidth = boxHeight * width / height;
  const available = container ? container.clientWidth : boxWidth;
  if (boxWidth > available) {
    boxWidth = available;
    boxHeight = boxWidth * height / width;
  }
  return { width: boxWidth, height: boxHeight };
}

function parseImageSettings(settingsAsString) {
  let settings = {};
  if (typeof settingsAsString === 'string' && settingsAsString !== '') {
    try {
      settings = JSON.parse(settingsAsString);
    } catch (error) {
      console.error('Invalid image settings');
      settings = {};
    }
  }
  if (settings === null || typeof settings !== 'object') {
    settings = {};
  }
  return {
    Title: typeof settings.Title === 'string' ? settings.Title : '',
    SettingsIcon: typeof settings.SettingsIcon === 'string' ? settings.SettingsIcon : '',
    UseChessboard: settings.UseChessboard === true,
    UsePanZoom: settings.UsePanZoom === true,
  };
}

function positiveSize(value) {
  const number = Number(value);
  return Number.isFinite(number) && number > 0 ? number : 0;
}

// Screen pixels per picture pixel as the picture is shown now: fitted into its box, then zoomed.
function shownScale(img, box) {
  const width = positiveSize(box.dataset.imgWidth);
  const height = positiveSize(box.dataset.imgHeight);
  if (width === 0 || height === 0 || img.clientWidth === 0 || img.clientHeight === 0) {
    return 1;
  }
  const panzoom = panZoomInstances.get(img.id);
  const zoom = panzoom ? panzoom.getScale() : 1;
  return Math.min(img.clientWidth / width, img.clientHeight / height) * zoom * (window.devicePixelRatio || 1);
}

// A picture scaled down is drawn smoothly: each screen pixel then shows what the picture pixels
// under it hold, so that thin marks (one- or two-pixel lines of boxes and outlines) stay visible
// where picking one picture pixel per screen pixel would drop most of them. A picture shown at
// full size or zoomed in keeps its pixels sharp.
function updateImageRendering(img, box) {
  // A picture sent in levels shows one of them: its own pixels are what is scaled.
  const state = pictureLevels.get(img.id);
  const perPixel = state ? state.levels[state.base].width / state.width : 1;
  setRendering(img, shownScale(img, box) / perPixel);
}

function setRendering(element, screenPixelsPerPixel) {
  const rendering = screenPixelsPerPixel < 1 ? 'auto' : 'pixelated';
  if (element.style.imageRendering !== rendering) {
    element.style.imageRendering = rendering;
  }
}

// A picture is decoded as soon as it has loaded on a page in view (on a hidden page once the page
// shows), off the page's thread, rather than when it first comes into view: a page picture below
// the fold (the Transitions page's) is tens of megapixels, and decoding it then held the first
// scroll that showed it for half a second to a second. The pictures of pages that are never
// looked at are not decoded at all, nor a picture larger than what the page's web process keeps
// of decoded pictures (it would be thrown away a second after, undrawn, and decoded again when it
// came into view).
const decodeAheadBytes = 96 * 1024 * 1024;

function decodeAhead(img) {
  if (typeof img.decode !== 'function' || img.naturalWidth * img.naturalHeight * 4 > decodeAheadBytes) {
    return;
  }
  const src = img.src;
  const decode = () => {
    if (img.src === src) {
      img.decode().catch(() => {});
    }
  };
  if (document.visibilityState !== 'hidden') {
    decode();
    return;
  }
  const onShown = () => {
    if (document.visibilityState === 'hidden') {
      return;
    }
    document.removeEventListener('visibilitychange', onShown);
    decode();
  };
  document.addEventListener('visibilitychange', onShown);
}

// The box sized to the container size of its stored picture size; false without one.
function sizeImageBox(box) {
  const width = positiveSize(box.dataset.imgWidth);
  const height = positiveSize(box.dataset.imgHeight);
  if (width === 0 || height === 0) {
    return false;
  }
  const size = calculateContainerSize(box.parentElement, width, height);
  box.style.width = size.width + 'px';
  box.style.height = size.height + 'px';
  return true;
}

// How far a picture zooms in, at most: four times its fitted view, and for a large picture as far
// as a few screen pixels a picture pixel, where its full detail shows.
const maxZoomScreenPixels = 8;

function resizeImageBox(box) {
  if (!sizeImageBox(box)) {
    return;
  }
  const img = box.querySelector('img');
  const panzoom = img ? panZoomInstances.get(img.id) : null;
  if (panzoom && img.clientWidth > 0) {
    const fitted = Math.min(img.clientWidth / positiveSize(box.dataset.imgWidth),
      img.clientHeight / positiveSize(box.dataset.imgHeight)) * (window.devicePixelRatio || 1);
    panzoom.setOptions({ maxScale: Math.max(4, maxZoomScreenPixels / fitted) });
  }
  if (img) {
    updateImageRendering(img, box);
    updateLevels(img);
  }
}

function resizeAllImageBoxes() {
  for (const box of document.querySelectorAll('.image-div')) {
    resizeImageBox(box);
  }
}

let resizeListenerAdded = false;

function postImageEvent(eventType, elementId, extra) {
  postToHost({
    type: 'event',
    payload: Object.assign({ eventType: eventType, objectType: 'image', element: elementId }, extra || {}),
  });
}

function attachPanZoom(img, box, elementId) {
  // The detail of a picture sent in levels moves with the picture.
  const setTransform = (elem, { x, y, scale }) => {
    elem.style.transform = 'scale(' + scale + ') translate(' + x + 'px, ' + y + 'px)';
    const state = pictureLevels.get(elementId);
    if (state && state.detail) {
      state.canvas.style.transition = elem.style.transition;
      placeDetail(state, elem, { x: x, y: y, scale: scale });
    }
  };
  const panzoom = Panzoom(img, { contain: 'outside', startScale: 1.0, cursor: 'crosshair', setTransform: setTransform });
  panZoomInstances.set(elementId, panzoom);
  img.addEventListener('panzoomchange', () => {
    updateImageRendering(img, box);
    updateLevels(img);
  });

  img.addEventListener('wheel', (event) => {
    event.preventDefault();
    panzoom.zoomWithWheel(event, { step: panzoom.getOptions().step * reverseZoom });
  }, { passive: false });

  let dragging = false;
  let downX = 0;
  let downY = 0;
  img.addEventListener('pointerdown', (event) => {
    downX = event.clientX;
    downY = event.clientY;
  });
  img.addEventListener('panzoompan', (event) => {
    const original = event.detail && event.detail.originalEvent;
    if (original && Math.hypot(original.clientX - downX, original.clientY - downY) > clickSlop) {
      dragging = true;
    }
  });
  // The click that ends a drag comes after panzoomend: clear the mark only once it has been seen.
  img.addEventListener('panzoomend', () => {
    setTimeout(() => {
      dragging = false;
    }, 0);
  });
  img.addEventListener('click', (event) => {
    if (dragging) {
      return;
    }
    const rect = img.getBoundingClientRect();
    const width = positiveSize(box.dataset.imgWidth);
    const height = positiveSize(box.dataset.imgHeight);
    if (rect.width === 0 || rect.height === 0 || width === 0 || height === 0) {
      return;
    }
    const x = (event.clientX - rect.left) / (rect.width / width);
    const y = (event.clientY - rect.top) / (rect.height / height);
    postImageEvent('evt_leftClick', elementId, { pos: { x: x, y: y } });
  });
}

function addImageElement(elementId, containerId, imgWidth, imgHeight, dataURI = '', settingsAsString = '') {
  if (typeof elementId !== 'string' || elementId === '' || typeof containerId !== 'string' || containerId === '' ||
      positiveSize(imgWidth) === 0 || positiveSize(imgHeight) === 0) {
    return false;
  }
  const container = findElement(containerId);
  if (!container) {
    return false;
  }
  const settings = parseImageSettings(settingsAsString);

  const card = document.createElement('div');
  card.className = 'image-container';
  Object.assign(card.style, {
    overflow: 'hidden', display: 'flex', flexDirection: 'column', alignItems: 'center',
    width: '100%', height: '100%', boxSizing: 'border-box',
  });

  if (settings.Title !== '' || settings.SettingsIcon !== '') {
    const header = document.createElement('div');
    header.className = 'section-header';
    if (settings.Title !== '') {
      const span = document.createElement('span');
      span.textContent = settings.Title;
      header.appendChild(span);
    }
    if (settings.SettingsIcon !== '') {
      const button = document.createElement('button');
      button.type = 'button';
      button.className = 'section-settings-button';
      button.textContent = settings.SettingsIcon;
      button.addEventListener('click', () => postImageEvent('evt_imageSettingsBtn', elementId));
      header.appendChild(button);
    }
    card.appendChild(header);
  }

  const box = document.createElement('div');
  box.className = 'image-div';
  Object.assign(box.style, {
    display: 'flex', justifyContent: 'center', alignItems: 'center', boxSizing: 'border-box',
    padding: '0px', border: '1px solid #404040', overflow: 'hidden', position: 'relative', margin: '5px',
  });
  card.appendChild(box);

  const img = document.createElement('img');
  img.id = elementId;
  img.draggable = false;
  Object.assign(img.style, {
    display: 'block', width: '100%', height: '100%', objectFit: 'contain',
  });
  box.appendChild(img);
  container.appendChild(card);

  box.dataset.imgWidth = String(positiveSize(imgWidth));
  box.dataset.imgHeight = String(positiveSize(imgHeight));
  resizeImageBox(box);

  if (settings.UsePanZoom) {
    attachPanZoom(img, box, elementId);
  }

  setImageURL(elementId, dataURI, imgWidth, imgHeight, settingsAsString);

  card.addEventListener('contextmenu', (event) => {
    event.preventDefault();
    postImageEvent('evt_contextMenu', elementId);
  });

  if (!resizeListenerAdded) {
    window.addEventListener('resize', resizeAllImageBoxes);
    resizeListenerAdded = true;
  }
  window.dispatchEvent(new Event('resize'));
  return true;
}

function imageElement(elementId) {
  const img = typeof elementId === 'string' && elementId !== '' ? document.getElementById(elementId) : null;
  return img && img.tagName === 'IMG' && img.parentElement ? img : null;
}

function setImageURL(elementId, dataURI, imgWidth, imgHeight, settingsAsString, resetZoom = true) {
  const img = imageElement(elementId);
  if (!img) {
    return false;
  }
  dropLevels(img);
  showPicture(img, dataURI, imgWidth, imgHeight, settingsAsString, resetZoom);
  return true;
}

// The picture's box sized to the picture, its background, and the picture at url.
function showPicture(img, dataURI, imgWidth, imgHeight, settingsAsString, resetZoom) {
  const settings = parseImageSettings(settingsAsString);
  const box = img.parentElement;
  if (positiveSize(imgWidth) > 0 && positiveSize(imgHeight) > 0) {
    box.dataset.imgWidth = String(positiveSize(imgWidth));
    box.dataset.imgHeight = String(positiveSize(imgHeight));
  }
  const state = pictureLevels.get(img.id);
  if (state) {
    // The box takes its size first: the level shown is the one that its view can show.
    sizeImageBox(box);
    state.base = baseLevelFor(state, img);
    dataURI = levelFileUrl(state, state.base, 0, 0);
  }
  resizeImageBox(box);

  if (settings.UseChessboard) {
    box.style.backgroundImage = 'url("' + generateChessboardSVGURI(12) + '")';
    box.style.backgroundSize = '12px 12px';
    box.style.backgroundRepeat = 'repeat';
  } else {
    box.style.backgroundImage = '';
  }

  const panzoom = panZoomInstances.get(img.id);
  const zoomAgain = settings.UsePanZoom && panzoom;
  img.onload = () => {
    if (zoomAgain) {
      panzoom.zoom(resetZoom === false ? panzoom.getScale() : 1.0, { animate: false });
    }
    decodeAhead(img);
    updateLevels(img);
  };
  img.src = typeof dataURI === 'string' && dataURI !== '' ? dataURI : transparentPixel;

  window.dispatchEvent(new Event('resize'));
}

// Pictures sent in levels: the element id's levels, the level its picture element shows, and the
// detail drawn over it where the user zoomed in past that level.
const pictureLevels = new Map();

// The part of the picture around the view that the detail covers, as a share of the view on
// each side: a pan within it draws nothing new.
const detailMargin = 0.25;

function parseLevels(levelsAsString) {
  let parsed = null;
  try {
    parsed = JSON.parse(levelsAsString);
  } catch (error) {
    return null;
  }
  if (!parsed || typeof parsed.url !== 'string' || parsed.url === '' || !Array.isArray(parsed.levels) ||
      parsed.levels.length === 0) {
    return null;
  }
  const levels = [];
  for (const level of parsed.levels) {
    if (!level || !Number.isInteger(level.width) || !Number.isInteger(level.height) || !Number.isInteger(level.tile) ||
        level.width <= 0 || level.height <= 0 || level.tile < 0) {
      return null;
    }
    levels.push({ width: level.width, height: level.height, tile: level.tile });
  }
  return { url: parsed.url, levels: levels };
}

// Shows a picture sent in levels (levelsAsString: {"url", "levels": [{"width", "height", "tile"}]},
// level 0 the whole picture at full detail, each next one half the size of the one before; a
// level's files are the url followed by "level-column-row.png", one file for a level whose tile
// is 0). imgWidth and imgHeight are the whole picture's size, in which clicks are reported.
function setImageLevels(elementId, levelsAsString, imgWidth, imgHeight, settingsAsString, resetZoom = true) {
  const img = imageElement(elementId);
  const parsed = typeof levelsAsString === 'string' ? parseLevels(levelsAsString) : null;
  if (!img || !parsed || positiveSize(imgWidth) === 0 || positiveSize(imgHeight) === 0) {
    return false;
  }
  dropLevels(img);
  pictureLevels.set(img.id, {
    url: parsed.url,
    levels: parsed.levels,
    width: positiveSize(imgWidth),
    height: positiveSize(imgHeight),
    base: parsed.levels.length - 1,
    layer: null,
    canvas: null,
    detail: null,
    tiles: new Map(),
  });
  showPicture(img, '', imgWidth, imgHeight, settingsAsString, resetZoom);
  return true;
}

function levelFileUrl(state, level, column, row) {
  return state.url + level + '-' + column + '-' + row + '.png';
}

// The smallest level with at least the given screen pixels per picture pixel; the whole picture
// when none has.
function levelFor(state, screenPixelsPerPixel, wholeOnly) {
  for (let k = state.levels.length - 1; k >= 0; --k) {
    if ((!wholeOnly || state.levels[k].tile === 0) && state.levels[k].width >= screenPixelsPerPixel * state.width * 0.999) {
      return k;
    }
  }
  return 0;
}

// The level the picture element shows: the smallest one-file level that the fitted view can
// show; the largest one-file level when the view can show more (the detail adds the rest).
function baseLevelFor(state, img) {
  const box = img.parentElement;
  const width = img.clientWidth || box.clientWidth;
  const height = img.clientHeight || box.clientHeight;
  if (!width || !height) {
    return state.levels.length - 1;
  }
  const fitted = Math.min(width / state.width, height / state.height) * (window.devicePixelRatio || 1);
  let finestWhole = state.levels.length - 1;
  while (finestWhole > 0 && state.levels[finestWhole - 1].tile === 0) {
    --finestWhole;
  }
  return Math.max(levelFor(state, fitted, true), finestWhole);
}

function dropLevels(img) {
  const state = pictureLevels.get(img.id);
  if (!state) {
    return;
  }
  pictureLevels.delete(img.id);
  for (const tile of state.tiles.values()) {
    tile.image.onload = null;
  }
  if (state.layer) {
    state.layer.remove();
  }
  img.style.opacity = '';
}

// Called whenever the view of a picture changes (zoom, pan, size): a picture sent in levels
// shows the level its view can show, with the detail of a larger level over the part in view
// once the user has zoomed in past it.
function updateLevels(img) {
  const state = pictureLevels.get(img.id);
  if (!state) {
    return;
  }
  const box = img.parentElement;
  const fittedBase = baseLevelFor(state, img);
  if (fittedBase < state.base) {
    // The view has grown past the level shown: a larger one in its place.
    state.base = fittedBase;
    img.onload = () => {
      decodeAhead(img);
      updateLevels(img);
    };
    img.src = levelFileUrl(state, state.base, 0, 0);
    updateImageRendering(img, box);
  }
  const scale = shownScale(img, box);
  const k = levelFor(state, scale, false);
  if (k >= state.base || !img.complete) {
    hideDetail(state, img);
    return;
  }
  const level = state.levels[k];
  const rect = img.getBoundingClientRect();
  const boxRect = box.getBoundingClientRect();
  const left = Math.max(rect.left, boxRect.left + box.clientLeft);
  const top = Math.max(rect.top, boxRect.top + box.clientTop);
  const right = Math.min(rect.right, boxRect.left + box.clientLeft + box.clientWidth);
  const bottom = Math.min(rect.bottom, boxRect.top + box.clientTop + box.clientHeight);
  if (right <= left || bottom <= top || rect.width === 0 || rect.height === 0) {
    hideDetail(state, img);
    return;
  }
  // The part in view, in the level's pixels.
  const fx = level.width / rect.width;
  const fy = level.height / rect.height;
  const view = {
    x0: Math.max(0, Math.floor((left - rect.left) * fx)),
    y0: Math.max(0, Math.floor((top - rect.top) * fy)),
    x1: Math.min(level.width, Math.ceil((right - rect.left) * fx)),
    y1: Math.min(level.height, Math.ceil((bottom - rect.top) * fy)),
  };
  const detail = state.detail;
  if (!detail || detail.level !== k || view.x0 < detail.x0 || view.y0 < detail.y0 || view.x1 > detail.x1 ||
      view.y1 > detail.y1) {
    const mx = Math.ceil((view.x1 - view.x0) * detailMargin);
    const my = Math.ceil((view.y1 - view.y0) * detailMargin);
    drawDetail(state, img, k, {
      x0: Math.max(0, view.x0 - mx),
      y0: Math.max(0, view.y0 - my),
      x1: Math.min(level.width, view.x1 + mx),
      y1: Math.min(level.height, view.y1 + my),
    });
  }
  setRendering(state.canvas, scale * state.width / level.width);
}

function hideDetail(state, img) {
  if (state.detail) {
    state.detail = null;
    state.layer.style.display = 'none';
    // Its pixels go: a detail is drawn afresh when the user zooms in again.
    state.canvas.width = 0;
    state.canvas.height = 0;
    for (const tile of state.tiles.values()) {
      tile.image.onload = null;
    }
    state.tiles.clear();
  }
  img.style.opacity = '';
}

// The canvas over the picture element that holds the detail, in the picture's box, not taking
// clicks.
function detailLayer(state, img) {
  if (!state.layer) {
    const canvas = document.createElement('canvas');
    canvas.className = 'image-detail';
    Object.assign(canvas.style, {
      position: 'absolute', left: '0px', top: '0px', pointerEvents: 'none', transformOrigin: '0px 0px',
    });
    img.parentElement.appendChild(canvas);
    state.layer = canvas;
    state.canvas = canvas;
  }
  return state.layer;
}

// Places the detail's canvas over the picture as the picture element stands at view (its pan
// and scale). The canvas is laid out at its own whole pixels and brought to its place by a
// transform alone, of the same steps as the picture's, so that the browser's rounding of a
// layout to whole pixels, magnified by the zoom, moves neither, and an animated zoom moves both
// alike.
function placeDetail(state, img, view) {
  const detail = state.detail;
  const canvas = state.canvas;
  const level = state.levels[detail.level];
  const width = img.clientWidth;
  const height = img.clientHeight;
  const kx = width / level.width;
  const ky = height / level.height;
  // The picture's own transform turns about its middle; its box starts where the canvas does.
  canvas.style.transform = 'translate(' + width / 2 + 'px, ' + height / 2 + 'px) scale(' + view.scale + ') translate(' +
    view.x + 'px, ' + view.y + 'px) translate(' + (detail.x0 * kx - width / 2) + 'px, ' +
    (detail.y0 * ky - height / 2) + 'px) scale(' + kx + ', ' + ky + ')';
}

// Draws the area of level k, in its pixels, into the detail: the tiles that have loaded at one
// pixel each, the others from the level the picture element shows until they have.
function drawDetail(state, img, k, area) {
  const layer = detailLayer(state, img);
  const canvas = state.canvas;
  const level = state.levels[k];
  const width = area.x1 - area.x0;
  const height = area.y1 - area.y0;
  canvas.width = width;
  canvas.height = height;
  canvas.style.width = width + 'px';
  canvas.style.height = height + 'px';
  state.detail = Object.assign({ level: k }, area);
  const panzoom = panZoomInstances.get(img.id);
  const pan = panzoom ? panzoom.getPan() : { x: 0, y: 0 };
  canvas.style.transition = 'none';
  placeDetail(state, img, { x: pan.x, y: pan.y, scale: panzoom ? panzoom.getScale() : 1 });
  layer.style.display = 'block';
  const side = level.tile > 0 ? level.tile : Math.max(level.width, level.height);
  const wanted = new Map();
  for (let row = Math.floor(area.y0 / side); row * side < area.y1; ++row) {
    for (let column = Math.floor(area.x0 / side); column * side < area.x1; ++column) {
      const url = levelFileUrl(state, k, column, row);
      let tile = state.tiles.get(url);
      if (!tile) {
        tile = { image: new Image(), loaded: false, level: k, x: column * side, y: row * side };
        const image = tile.image;
        const entry = tile;
        image.onload = () => {
          entry.loaded = true;
          drawTile(state, entry);
        };
        image.src = url;
      }
      wanted.set(url, tile);
      if (tile.loaded) {
        drawTile(state, tile);
      } else {
        drawFromBase(state, img, tile, side);
      }
    }
  }
  for (const [url, tile] of state.tiles) {
    if (!wanted.has(url)) {
      tile.image.onload = null;
    }
  }
  state.tiles = wanted;
  // The picture element's own pixels would show through translucent detail.
  img.style.opacity = '0';
}

// The part of a tile within the detail, as the detail's rectangle in its own pixels.
function tileInDetail(state, tile, width, height) {
  const detail = state.detail;
  if (!detail || detail.level !== tile.level) {
    return null;
  }
  const x0 = Math.max(detail.x0, tile.x);
  const y0 = Math.max(detail.y0, tile.y);
  const x1 = Math.min(detail.x1, tile.x + width);
  const y1 = Math.min(detail.y1, tile.y + height);
  return x1 > x0 && y1 > y0 ? { x0: x0, y0: y0, x1: x1, y1: y1 } : null;
}

function drawTile(state, tile) {
  const part = tileInDetail(state, tile, tile.image.naturalWidth, tile.image.naturalHeight);
  if (!part) {
    return;
  }
  const g = state.canvas.getContext('2d');
  const w = part.x1 - part.x0;
  const h = part.y1 - part.y0;
  g.clearRect(part.x0 - state.detail.x0, part.y0 - state.detail.y0, w, h);
  g.drawImage(tile.image, part.x0 - tile.x, part.y0 - tile.y, w, h, part.x0 - state.detail.x0, part.y0 - state.detail.y0, w, h);
}

function drawFromBase(state, img, tile, side) {
  const part = tileInDetail(state, tile, side, side);
  if (!part || !img.complete || img.naturalWidth === 0) {
    return;
  }
  const level = state.levels[tile.level];
  const fx = img.naturalWidth / level.width;
  const fy = img.naturalHeight / level.height;
  const g = state.canvas.getContext('2d');
  // The level shown is smaller than the detail's: magnified, its pixels stay sharp blocks, as
  // the picture's own do zoomed in, rather than smoothed into blurred lines.
  g.imageSmoothingEnabled = false;
  g.drawImage(img, part.x0 * fx, part.y0 * fy, (part.x1 - part.x0) * fx, (part.y1 - part.y0) * fy,
    part.x0 - state.detail.x0, part.y0 - state.detail.y0, part.x1 - part.x0, part.y1 - part.y0);
}
