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
  const rendering = shownScale(img, box) < 1 ? 'auto' : 'pixelated';
  if (img.style.imageRendering !== rendering) {
    img.style.imageRendering = rendering;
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

function resizeImageBox(box) {
  const width = positiveSize(box.dataset.imgWidth);
  const height = positiveSize(box.dataset.imgHeight);
  if (width === 0 || height === 0) {
    return;
  }
  const size = calculateContainerSize(box.parentElement, width, height);
  box.style.width = size.width + 'px';
  box.style.height = size.height + 'px';
  const img = box.querySelector('img');
  if (img) {
    updateImageRendering(img, box);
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
  const panzoom = Panzoom(img, { contain: 'outside', startScale: 1.0, cursor: 'crosshair' });
  panZoomInstances.set(elementId, panzoom);
  img.addEventListener('panzoomchange', () => updateImageRendering(img, box));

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

function setImageURL(elementId, dataURI, imgWidth, imgHeight, settingsAsString, resetZoom = true) {
  const img = typeof elementId === 'string' && elementId !== '' ? document.getElementById(elementId) : null;
  if (!img || img.tagName !== 'IMG' || !img.parentElement) {
    return false;
  }
  const settings = parseImageSettings(settingsAsString);
  const box = img.parentElement;
  if (positiveSize(imgWidth) > 0 && positiveSize(imgHeight) > 0) {
    box.dataset.imgWidth = String(positiveSize(imgWidth));
    box.dataset.imgHeight = String(positiveSize(imgHeight));
  }
  resizeImageBox(box);

  if (settings.UseChessboard) {
    box.style.backgroundImage = 'url("' + generateChessboardSVGURI(12) + '")';
    box.style.backgroundSize = '12px 12px';
    box.style.backgroundRepeat = 'repeat';
  } else {
    box.style.backgroundImage = '';
  }

  const panzoom = panZoomInstances.get(elementId);
  const zoomAgain = settings.UsePanZoom && panzoom;
  img.onload = () => {
    if (zoomAgain) {
      panzoom.zoom(resetZoom === false ? panzoom.getScale() : 1.0, { animate: false });
    }
    decodeAhead(img);
  };
  img.src = typeof dataURI === 'string' && dataURI !== '' ? dataURI : transparentPixel;

  window.dispatchEvent(new Event('resize'));
  return true;
}
