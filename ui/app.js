'use strict';
// The launcher screen. Every piece of work is a named command of the native side; the page only
// draws what the commands answer and what the native side pushes as events.

// ---------------------------------------------------------------------------------------------
// Host bridge, taken once at start.

const host = window.ombraxHost;
const invoke = (name, args) => host.invoke(name, args);
const listen = (event, handler) => host.listen(event, handler);
const win = host.window;

// Window operations may answer with a promise; a refused one changes nothing on the page.
function winOp(op) {
  const answer = win[op]();
  if (answer && typeof answer.catch === 'function') answer.catch(() => {});
}

// The window is shown once the page has its first screen (the key art decoded, or whatever the start
// came to): until then the page draws off the screen, so the window never shows an empty frame.
let firstScreenTold = false;
function firstScreenDrawn() {
  if (firstScreenTold) return;
  firstScreenTold = true;
  firstPictures.clear();
  if (typeof win.painted !== 'function') return;
  winOp('painted');
}

// The first screen waits for its key art to be decoded. The preloaded key art (the first game's, named
// in the page's head) starts decoding as the script starts, while the page still waits for the game
// list, and the first screen then waits for that same decode instead of starting another one once the
// list is there (about 30 ms sooner on a 2-core machine). Let go once the first screen is there.
const firstPictures = new Map();
function firstPicture(url) {
  let key = url;
  try { key = new URL(url, document.baseURI).href; } catch (e) { /* kept as written */ }
  if (!firstPictures.has(key)) {
    const picture = new Image();
    picture.src = url;
    firstPictures.set(key, { picture, ready: picture.decode().catch(() => {}) });
  }
  return firstPictures.get(key).ready;
}
for (const link of document.querySelectorAll('link[rel="preload"][as="image"]')) {
  firstPicture(link.getAttribute('href'));
}

// ---------------------------------------------------------------------------------------------
// Shared helpers.

const $ = (selector) => document.querySelector(selector);

const ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

// Text of a value that came from the native side or a server: strings and finite numbers as they
// are, anything else (null, undefined, objects, NaN) as empty text, so none of those ever shows.
function txt(value) {
  if (typeof value === 'string') return value;
  if (typeof value === 'number' && Number.isFinite(value)) return String(value);
  return '';
}

// A count from an event: a finite number above 0, else 0.
const num = (value) => (typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : 0);

const isObject = (value) => typeof value === 'object' && value !== null && !Array.isArray(value);

// Shortens a name placed inside a sentence (toasts, questions); elements cut theirs with CSS.
function clip(text, max = 40) {
  const chars = Array.from(text);
  return chars.length > max ? chars.slice(0, max - 1).join('') + '…' : text;
}

// HTML-safe text of any value; null, undefined and other non-texts become empty text.
function esc(value) {
  return txt(value).replace(/[&<>"']/g, (c) => ESCAPES[c]);
}

// Byte count as mebibytes: one decimal up to 100 MiB, whole numbers above.
function mb(bytes) {
  const count = num(bytes);
  const mib = count / 1048576;
  return (count <= 104857600 ? mib.toFixed(1) : mib.toFixed(0)) + 'MB';
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const KEYRING_LOCKED = '키링이 잠겨 있어 로그인 정보를 읽을 수 없어요. 키링 잠금을 해제한 뒤 다시 시도해 주세요';

// The error string of a refused command (the bridge rejects with one string), for comparing.
const errCode = (e) => txt(e) || (e instanceof Error ? String(e) : '');


// ---- refused commands, in words a player can act on ----
// The native side answers a Korean sentence, often followed by ": " and the system's or the HTTP
// client's own text (English, a URL). The known kinds of failure are told as a sentence that says
// what to do next; the native text stays behind "자세히".

const NO_SPACE = /No space left on device|ENOSPC|Disk quota exceeded|디스크에 남은 공간이 없|공간이 부족/i;
const DAMAGED = /파일이 손상됐어요|서명이 맞지 않아요|해시가 올바르지 않아요|해시 불일치/;
const SERVER_ERROR = /HTTP [45]\d\d\b|서버 오류 \(\d+\)/;
const UNREACHABLE =
  /연결할 수 없어요|Could(?:n't| not) (?:connect|resolve)|Timeout was reached|timed out|Connection (?:refused|reset)|Failure when receiving|Operation too slow|SSL|TLS|Network is unreachable/i;

const ERROR_KINDS = [
  ['cancelled', (c) => c === 'cancelled', () => '받기를 멈췄어요. 다시 누르면 받은 곳부터 이어서 받아요'],
  ['game_running', (c) => c === 'game_running' || c.startsWith('지울 수 없어요 (게임이 실행 중인지 확인)'),
    () => '게임이 켜져 있어요. 게임을 끈 뒤 다시 해 주세요'],
  // "저장 공간이 부족해요: 1.2 GB 필요, 300 MB 남음": the sizes are the point, so they stay in view.
  ['disk_full', (c) => NO_SPACE.test(c), (c) => {
    const sizes = /^저장 공간이 부족해요: ([^\n]+)$/.exec(c);
    return '저장 공간이 부족해요' + (sizes ? ' (' + sizes[1] + ')' : '') + '. 공간을 비운 뒤 다시 눌러 주세요';
  }],
  ['damaged', (c) => DAMAGED.test(c), () => '받은 파일이 손상됐어요. 다시 눌러 받아 주세요. 되풀이되면 잠시 뒤에 해 주세요'],
  ['server_error', (c) => SERVER_ERROR.test(c), (c) => (c.startsWith('계정 서버')
    ? '계정 서버에 문제가 있어요. 잠시 뒤 다시 해 주세요'
    : '패치 서버에 문제가 있어요. 잠시 뒤 다시 눌러 주세요')],
  ['unreachable', (c) => UNREACHABLE.test(c), (c) => (c.startsWith('계정 서버')
    ? '계정 서버에 연결할 수 없어요. 인터넷 연결을 확인한 뒤 다시 해 주세요'
    : '패치 서버에 연결할 수 없어요. 인터넷 연결을 확인한 뒤 다시 눌러 주세요')],
];

const HANGUL = /[\uAC00-\uD7A3]/;

// {kind, text, detail}: what the player reads, and the native text behind "자세히" when it says
// more than the sentence does. Unknown failures show their Korean head; the rest is detail.
function explain(e) {
  const code = errCode(e);
  if (code === 'keyring_locked') return { kind: 'keyring_locked', text: KEYRING_LOCKED, detail: '' };
  if (!code) return { kind: 'unknown', text: '알 수 없는 오류가 났어요', detail: '' };
  for (const [kind, matches, say] of ERROR_KINDS) {
    if (matches(code)) {
      const text = say(code);
      // A fixed code ("game_running") tells the player nothing more than the sentence.
      return { kind, text, detail: text.includes(code) || /^[a-z_]+$/.test(code) ? '' : code };
    }
  }
  const cut = code.indexOf(': ');
  const head = cut > 0 ? code.slice(0, cut) : code;
  // A sentence naming an id ("모르는 게임: duskmarch"), or one whose detail is Korean too, says it all.
  const tail = cut > 0 ? code.slice(cut + 2) : '';
  if (cut > 0 && HANGUL.test(head) &&
      (/^[a-z0-9_.-]{1,40}$/.test(tail) || (HANGUL.test(tail) && !/:\/\/|[A-Za-z]{3,}/.test(tail)))) {
    return { kind: 'other', text: code, detail: '' };
  }
  if (HANGUL.test(head) && !head.includes('://')) {
    return { kind: 'other', text: head, detail: cut > 0 ? code : '' };
  }
  return { kind: 'other', text: '알 수 없는 오류가 났어요', detail: code };
}

// ---- notices ----

let toastTimer = 0;

// Shows one notice; a newer notice replaces the text and restarts the hiding delay. A notice with
// `detail` offers it behind "자세히"; a `sticky` one stays until the player closes it.
function toast(message, ok, { detail = '', sticky = false } = {}) {
  const el = $('#toast');
  const tail = ok ? ' ok' : '';
  $('#toast-msg').textContent = String(message);
  $('#toast-detail').textContent = detail;
  $('#toast-detail').hidden = true;
  $('#toast-more').hidden = !detail;
  $('#toast-more').setAttribute('aria-expanded', 'false');
  $('#toast-x').hidden = !sticky;
  el.className = 'toast show' + tail + (sticky ? ' sticky' : '') + (sticky || detail ? ' actions' : '');
  clearTimeout(toastTimer);
  toastTimer = sticky ? 0 : setTimeout(() => hideToast(tail), 4200);
}

function hideToast(tail = '') {
  const el = $('#toast');
  // Controls of a notice no longer shown leave the keyboard's way; one that had the focus hands it on.
  const hadFocus = el.contains(document.activeElement);
  el.className = 'toast' + tail;
  $('#toast-more').hidden = true;
  $('#toast-x').hidden = true;
  if (hadFocus) focusFirst(['#play', '#more']);
}

// A refused command as a notice: known kinds in words with what to do next; the ones the player has
// to act on stay until closed.
function toastError(e) {
  const x = explain(e);
  const sticky = ['disk_full', 'damaged', 'server_error', 'unreachable'].includes(x.kind) || (x.kind === 'other' && !!x.detail);
  toast(x.text, x.kind === 'cancelled', { detail: x.detail, sticky });
}

$('#toast-more').addEventListener('click', () => {
  const open = $('#toast-detail').hidden;
  $('#toast-detail').hidden = !open;
  $('#toast-more').setAttribute('aria-expanded', String(open));
  $('#toast-more').textContent = open ? '간단히' : '자세히';
  if (open && !$('#toast-x').hidden) return;
  // Opened details stay until closed, like a notice that needs the player.
  clearTimeout(toastTimer);
  $('#toast-x').hidden = false;
  $('#toast').classList.add('sticky', 'actions');
});
$('#toast-x').addEventListener('click', () => hideToast($('#toast').classList.contains('ok') ? ' ok' : ''));

// Focus to the first of `selectors` that can take it now (shown and enabled).
function focusFirst(selectors) {
  for (const selector of selectors) {
    const el = $(selector);
    if (el && !el.disabled && el.getClientRects().length > 0) {
      el.focus();
      return true;
    }
  }
  return false;
}

// ---- one answer per press ----
// A press on a control is acted on once: further presses of the same control (a double click, a
// key held down) are ignored until the first has been answered and the page has drawn the answer.
const pressing = new Set();
async function once(key, run) {
  if (pressing.has(key)) return;
  pressing.add(key);
  try {
    await run();
  } finally {
    pressing.delete(key);
  }
}

// ---- the launcher's own confirmation ----
// A question in the page's own style, answered with the mouse or the keyboard: Enter confirms,
// Escape cancels, Tab stays inside; the focus goes back to the control that asked (or `back`).
let dlgDone = null;
function ask(question, yes = '확인', { back = null, danger = false } = {}) {
  if (dlgDone) dlgDone(false);  // a newer question replaces an open one
  const opener = back || document.activeElement;
  $('#dlg-text').textContent = question;
  $('#dlg-yes').textContent = yes;
  $('#dlg-yes').className = danger ? 'ok danger' : 'ok';
  $('#menu').hidden = true;
  $('#acct-menu').hidden = true;
  syncMenus();
  $('#dlg').hidden = false;
  for (const el of document.body.children) {
    if (el.id !== 'dlg' && el.id !== 'upd') el.inert = true;
  }
  $('#dlg-yes').focus();
  return new Promise((resolve) => {
    dlgDone = (answer) => {
      dlgDone = null;
      $('#dlg').hidden = true;
      for (const el of document.body.children) {
        if (el.id !== 'dlg' && el.id !== 'upd') el.inert = false;
      }
      if (!$('#upd').hidden) coverPage(true);
      if (opener && opener.isConnected && typeof opener.focus === 'function' && opener.getClientRects().length > 0) {
        opener.focus();
      } else {
        focusFirst(['#more', '#play']);
      }
      resolve(answer);
    };
  });
}
$('#dlg-yes').addEventListener('click', () => { if (dlgDone) dlgDone(true); });
$('#dlg-no').addEventListener('click', () => { if (dlgDone) dlgDone(false); });
$('#dlg').addEventListener('keydown', (e) => {
  if (!dlgDone) return;
  if (e.key === 'Escape') {
    e.preventDefault();
    dlgDone(false);
  } else if (e.key === 'Enter' && document.activeElement !== $('#dlg-no')) {
    e.preventDefault();
    dlgDone(true);
  } else if (e.key === 'Tab') {
    // Two buttons: Tab and Shift+Tab move between them and never leave the question.
    e.preventDefault();
    (document.activeElement === $('#dlg-yes') ? $('#dlg-no') : $('#dlg-yes')).focus();
  }
});

// ---------------------------------------------------------------------------------------------
// Title bar: window buttons and drag areas.

const CLICKABLE_TAGS = new Set(['A', 'BUTTON', 'INPUT', 'SELECT', 'TEXTAREA', 'LABEL', 'SUMMARY']);
const CLICKABLE_ROLES = new Set(['button', 'link', 'menuitem', 'tab', 'checkbox', 'radio', 'switch', 'option']);

function isClickable(el) {
  if (CLICKABLE_TAGS.has(el.tagName) || el.isContentEditable) return true;
  const tabIndex = el.getAttribute('tabindex');
  if (tabIndex !== null && tabIndex.trim() !== '-1') return true;
  const role = el.getAttribute('role');
  return role !== null && CLICKABLE_ROLES.has(role.trim().toLowerCase());
}

// Decides whether a press on `target` moves the window, walking from it outwards.
function isDragPress(target) {
  for (let el = target; el && el.nodeType === Node.ELEMENT_NODE; el = el.parentElement) {
    const marked = el.hasAttribute('data-drag-region');
    if (!marked) {
      if (isClickable(el)) return false;
      continue;
    }
    const value = el.getAttribute('data-drag-region');
    if (value === 'false') return false;
    if (value === 'deep') return true;
    if (value === '' || value === 'true') return el === target;
  }
  return false;
}

window.addEventListener('mousedown', (e) => {
  if (e.button !== 0 || (e.detail !== 1 && e.detail !== 2)) return;
  if (!isDragPress(e.target)) return;
  e.preventDefault();
  e.stopPropagation();
  winOp(e.detail === 2 ? 'toggleMaximize' : 'startDragging');
}, true);

$('#w-min').addEventListener('click', () => winOp('minimize'));
$('#w-max').addEventListener('click', () => winOp('toggleMaximize'));
$('#w-close').addEventListener('click', () => winOp('hide'));

// ---- menus: the more menu and the account menu ----
// Each opens from its button, which tells whether it is open (aria-expanded); a click elsewhere,
// Escape, or the focus moving out of the menu and its button closes it.
const MENUS = [['#more', '#menu'], ['#acct-btn', '#acct-menu']];

function syncMenus() {
  for (const [button, menu] of MENUS) $(button).setAttribute('aria-expanded', String(!$(menu).hidden));
}

function closeMenus() {
  $('#menu').hidden = true;
  $('#acct-menu').hidden = true;
  syncMenus();
}

function toggleMenu(menu) {
  const other = menu === '#menu' ? '#acct-menu' : '#menu';
  $(other).hidden = true;
  $(menu).hidden = !$(menu).hidden;
  syncMenus();
}

document.addEventListener('click', closeMenus);

document.addEventListener('keydown', (e) => {
  if (e.key !== 'Escape') return;
  for (const [button, menu] of MENUS) {
    if ($(menu).hidden) continue;
    e.preventDefault();
    const hadFocus = $(menu).contains(document.activeElement);
    $(menu).hidden = true;
    syncMenus();
    if (hadFocus || document.activeElement === document.body) $(button).focus();
  }
});

for (const [button, menu] of MENUS) {
  for (const el of [$(button), $(menu)]) {
    el.addEventListener('focusout', (e) => {
      const to = e.relatedTarget;
      // Focus leaving the page (the window losing it) keeps the menu; focus elsewhere on it closes it.
      if (!to || $(menu).hidden || $(button).contains(to) || $(menu).contains(to)) return;
      $(menu).hidden = true;
      syncMenus();
    });
  }
}

// The skip in the title bar: straight to the play button (past the game list and the friends), or
// the control beside it while the button is disabled.
$('#skip').addEventListener('click', () => focusFirst(['#play', '#stop', '#more']));

// ---------------------------------------------------------------------------------------------
// Page state.

const ART = {
  duskmarch: {
    keyart: 'img/grayherald-keyart.jpg',
    video: 'img/grayherald-loop.mp4',
    title: 'img/grayherald-title.png',
    thumb: 'img/grayherald-thumb.jpg',
  },
};
const artOf = (id) => (Object.prototype.hasOwnProperty.call(ART, id) ? ART[id] : null);

let games = [];
let cur = null;
let status = null;
let busy = false;
let autoPlay = false;
let me = null;
let meOffline = false;
let meLocked = false; // a session is stored but the keyring is locked: signed in, locked out
let playAfterLogin = false;
let lastBytes = 0;
let lastAt = 0;
let speed = 0;
let running = false;     // the selected game runs (started from here, or found running)
let statusAsked = 0;     // numbers the status questions; an answer older than the one shown is dropped
let statusShown = 0;
let lastProgress = null; // the last "download" event, drawn again as the speed is sampled
let speedTimer = 0;
let shown = { phase: '', total: 0, done: 0 }; // the bar never goes back within a phase
let paused = null; // id of the game whose job the player paused: its button reads "계속"
let plan = null; // install_plan of the selected game: what an install fetches, and the free space
let friends = null;
let fMsgAt = 0;

const signedOutReachable = () => !me && !meOffline && !meLocked;
const gameName = (g) => clip(txt(g.name) || txt(g.id));

// ---------------------------------------------------------------------------------------------
// Game panel.

// The title picture's drop shadow, drawn once into a canvas behind it. The loop behind the title
// repaints the whole art area at every frame; where the CPU paints, a shadow filter on the picture
// was blurred again each time (a sixth of the page's CPU), while the canvas is only copied.
// The style's drop-shadow(0 6px 24px rgba(0,0,0,.6)): a filter's 24px is the blur's standard
// deviation, a canvas shadow's blur is twice it; the shadow reaches some three deviations out.
const SHADOW = { dy: 6, blur: 48, color: 'rgba(0,0,0,.6)', margin: 80 };

function drawTitleShadow() {
  const img = $('#g-title');
  const canvas = $('#g-title-shadow');
  const w = img.offsetWidth;
  const h = img.offsetHeight;
  if (!img.getAttribute('src') || !img.complete || !img.naturalWidth || !w || !h) {
    canvas.width = 0;
    canvas.height = 0;
    canvas.style.width = canvas.style.height = '0';
    return;
  }
  const m = SHADOW.margin;
  const ratio = window.devicePixelRatio || 1;
  Object.assign(canvas.style, {
    left: img.offsetLeft - m + 'px', top: img.offsetTop - m + 'px', width: w + 2 * m + 'px', height: h + 2 * m + 'px',
  });
  canvas.width = Math.round((w + 2 * m) * ratio);
  canvas.height = Math.round((h + 2 * m) * ratio);
  const ctx = canvas.getContext('2d');
  ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
  // The picture itself goes outside the canvas; only its shadow, offset back by as much, lands in it.
  // (Shadow offsets and blur are in device pixels, untouched by the transform.)
  const away = w + 2 * m;
  ctx.shadowColor = SHADOW.color;
  ctx.shadowBlur = SHADOW.blur * ratio;
  ctx.shadowOffsetX = away * ratio;
  ctx.shadowOffsetY = SHADOW.dy * ratio;
  ctx.drawImage(img, m - away, m, w, h);
}

async function init() {
  const title = $('#g-title');
  title.addEventListener('load', drawTitleShadow);
  title.addEventListener('error', drawTitleShadow);
  if (window.ResizeObserver) new ResizeObserver(drawTitleShadow).observe(title);
  loadAccount();
  try {
    // Both asked at once: the game list (and with it the key art) need not wait for the version.
    const asked = [invoke('launcher_version'), invoke('list_games')];
    const version = txt(await asked[0]);
    $('#lver').textContent = 'OMBRAX Launcher' + (version ? ' v' + version : '');
    const list = await asked[1];
    games = Array.isArray(list) ? list.filter(isObject) : [];
    const items = $('#games');
    items.textContent = '';
    for (const g of games) items.appendChild(gameItem(g));
    if (games.length > 0) {
      await select(games[0].id);
    } else {
      firstScreenDrawn();
    }
  } catch (e) {
    toastError(e);
    firstScreenDrawn();
    return;
  }
  setInterval(() => { if (!busy) refresh(); }, 300000);
}

function gameItem(g) {
  const button = document.createElement('button');
  button.type = 'button';
  button.className = 'gitem';
  button.dataset.id = g.id;
  const img = document.createElement('img');
  const art = artOf(g.id);
  img.src = art ? art.thumb : '';
  img.alt = '';
  const text = document.createElement('span');
  const name = document.createElement('b');
  name.textContent = txt(g.name);
  name.title = txt(g.name);
  const sub = document.createElement('small');
  sub.textContent = txt(g.subtitle);
  text.append(name, sub);
  button.append(img, text);
  button.addEventListener('click', () => select(g.id));
  return button;
}

async function select(id) {
  cur = games.find((g) => g.id === id) || null;
  for (const item of document.querySelectorAll('#games .gitem')) {
    item.classList.toggle('on', item.dataset.id === id);
  }
  const art = artOf(id);
  $('#art').style.backgroundImage = art ? `url("${art.keyart}")` : 'none';
  if (!firstScreenTold && art) {
    // The first screen is there once the key art is decoded (or has failed to load).
    firstPicture(art.keyart).then(firstScreenDrawn);
  } else {
    firstScreenDrawn();
  }

  const video = $('#art-video');
  clearTimeout(artVideoRelease);
  // Another game's loop goes at once. This one is loaded once it is wanted (see syncArtVideo), which
  // is not before the first screen: the page draws that before its window has the focus, and
  // starting the media stack then would hold the first screen back.
  if (artVideoSrc && !(art && artVideoSrc === art.video)) releaseArtVideo();
  video.hidden = true;
  artVideoRelease = null;
  if (art && art.video) {
    video.onloadeddata = () => { video.hidden = false; };
    video.onerror = () => { video.hidden = true; };
    artVideo = art.video;
    syncArtVideo();
  } else {
    artVideo = '';
    video.onloadeddata = null;
  }

  const title = $('#g-title');
  if (art) title.src = art.title;
  else title.removeAttribute('src');
  drawTitleShadow();
  $('#g-sub').textContent = cur ? txt(cur.subtitle) : '';
  $('#g-name').textContent = cur ? txt(cur.name) : '';
  for (const item of document.querySelectorAll('#games .gitem')) {
    if (item.dataset.id === id) item.setAttribute('aria-current', 'true');
    else item.removeAttribute('aria-current');
  }
  setRunning(false);
  await refresh();
  await checkRunning();
}

// The background loop plays only while the window is shown and focused, and not at all when the
// desktop asks for reduced motion: decoding it costs most of a core where there is no video hardware.
// Paused, it still shows its current frame over the key art; paused for half a minute, the video is
// let go with its decoder and frames (the key art shows) and loaded again when it is wanted.
const reducedMotion = window.matchMedia ? window.matchMedia('(prefers-reduced-motion: reduce)') : null;
const ART_VIDEO_RELEASE_MS = 30000;
let artVideo = '';  // the selected game's loop, loaded or not
// The source given to the element: the host may apply it a little later (after fetching it), so the
// element's own attribute can still be empty meanwhile.
let artVideoSrc = '';
let artVideoRelease = null;
const artVideoWanted = () => !document.hidden && document.hasFocus() && !(reducedMotion && reducedMotion.matches);
function syncArtVideo() {
  const video = $('#art-video');
  if (!artVideo) return;
  if (artVideoWanted()) {
    clearTimeout(artVideoRelease);
    artVideoRelease = null;
    if (!artVideoSrc) {
      artVideoSrc = artVideo;
      video.src = artVideo;
    }
    if (video.paused) {
      const started = video.play();
      if (started) started.catch(() => {});
    }
  } else {
    video.pause();  // also while still loading, so that autoplay does not start it
    if (artVideoRelease === null && artVideoSrc) {
      artVideoRelease = setTimeout(releaseArtVideo, ART_VIDEO_RELEASE_MS);
    }
  }
}
// A source that arrives once the focus is gone may still start itself (autoplay, or a play() that
// waited for it): it is paused again at once.
$('#art-video').addEventListener('play', () => {
  if (!artVideoWanted()) syncArtVideo();
});
function releaseArtVideo() {
  artVideoRelease = null;
  artVideoSrc = '';
  const video = $('#art-video');
  video.hidden = true;
  video.removeAttribute('src');
  video.load();
}
document.addEventListener('visibilitychange', syncArtVideo);
window.addEventListener('focus', syncArtVideo);
window.addEventListener('blur', syncArtVideo);
if (reducedMotion && reducedMotion.addEventListener) reducedMotion.addEventListener('change', syncArtVideo);

async function refresh() {
  if (!cur) return;
  const game = cur;
  const asked = ++statusAsked;
  let answer = null;
  try {
    answer = await invoke('game_status', { id: game.id });
  } catch (e) {
    toastError(e);
  }
  if (cur !== game) return; // another game was selected meanwhile; its own refresh draws it
  // Answers arrive in the order they are done, not asked: an older one never replaces a newer one
  // (a status asked before an update ended would offer the update again).
  if (asked < statusShown) return;
  statusShown = asked;
  status = isObject(answer) ? answer : null;
  render();
  loadPlan(game);
}

// How much an install or update fetches and how much space is free, shown before it starts. Asked
// only when there is something to fetch; a failure just leaves the line out.
async function loadPlan(game) {
  plan = null;
  drawPlan();
  if (!status || busy || (status.state !== 'not_installed' && status.state !== 'update') || status.offline) return;
  let answer = null;
  try {
    answer = await invoke('install_plan', { id: game.id });
  } catch (_) {
    return;
  }
  if (cur !== game || busy) return;
  plan = isObject(answer) ? answer : null;
  drawPlan();
}

function drawPlan() {
  const line = $('#plan');
  if (!plan || busy) {
    line.hidden = true;
    return;
  }
  const need = num(plan.download);
  const free = plan.free === null || plan.free === undefined ? null : num(plan.free);
  const short = free !== null && need > free;
  line.className = short ? 'plan short' : 'plan';
  line.textContent = short
    ? '저장 공간이 부족해요: ' + mb(need) + ' 필요, ' + mb(free) + ' 남음'
    : '받을 크기 ' + mb(need) + (free === null ? '' : ' · 남은 공간 ' + mb(free));
  line.hidden = false;
}

// ---- the running game ----
// After a start, or when the game is found running, the button reads "실행 중" and "게임 끄기"
// stops it; the page asks every few seconds until the game has ended.
const RUNNING_POLL_MS = 3000;
let runningTimer = 0;

function setRunning(on) {
  running = on;
  clearTimeout(runningTimer);
  runningTimer = on ? setTimeout(pollRunning, RUNNING_POLL_MS) : 0;
}

async function checkRunning() {
  if (!cur) return;
  const game = cur;
  let answer = false;
  try {
    answer = (await invoke('is_game_running', { id: game.id })) === true;
  } catch (e) {
    answer = false; // not known: the button stays usable, and the native side refuses a second copy
  }
  if (cur !== game || answer === running) return;
  setRunning(answer);
  render();
}

async function pollRunning() {
  runningTimer = 0;
  await checkRunning();
  if (running && !runningTimer) runningTimer = setTimeout(pollRunning, RUNNING_POLL_MS);
}

// A hidden window's timers may be held back: shown again, the page looks at once.
document.addEventListener('visibilitychange', () => { if (running && !document.hidden) checkRunning(); });
window.addEventListener('focus', () => { if (running) checkRunning(); });

async function stopGame() {
  if (!cur || !running) return;
  const game = cur;
  const yes = await ask(gameName(game) + '을(를) 끌까요?\n저장하지 않은 진행은 사라질 수 있어요.', '게임 끄기', { danger: true });
  if (!yes) return;
  try {
    await invoke('kill_game', { id: game.id });
  } catch (e) {
    toastError(e);
  }
  await checkRunning();
  if (!running) toast('게임을 껐어요', true);
}

function render() {
  const button = $('#play');
  button.className = 'play';
  const stop = $('#stop');
  const stopHadFocus = document.activeElement === stop;
  stop.hidden = !(running && !busy && status);
  if (busy || !status) {
    button.disabled = true;
    if (stopHadFocus && stop.hidden) focusFirst(['#more']);
    return;
  }
  const lv = esc(status.local_version);
  const rv = esc(status.latest_version);
  const offline = !!status.offline;
  let text;
  let line = null;
  let enabled = true;
  switch (status.state) {
    case 'not_installed':
      text = '설치';
      line = offline ? '패치 서버에 연결할 수 없어요' : `최신 버전 <b>${rv || '?'}</b>`;
      enabled = !offline;
      break;
    case 'update':
      button.classList.add('update');
      text = '업데이트';
      line = `새 버전 <b>${rv}</b> · 지금 <b>${lv || '?'}</b>`;
      break;
    case 'busy':
      text = '진행 중';
      enabled = false;
      break;
    default:
      text = '플레이';
      line = offline
        ? `버전 <b>${lv || '?'}</b> · 패치 서버 연결 안 됨 (설치된 버전으로 실행)` +
          // The reason, for the mouse as a tooltip and for the keyboard as a button that shows it.
          ` <button type="button" class="why" title="${esc(status.offline_reason)}" aria-expanded="false"` +
          ` aria-controls="why-text" aria-label="연결 안 된 이유">ⓘ</button>` +
          `<span id="why-text" class="why-text" hidden>${esc(status.offline_reason) || '이유를 알 수 없어요'}</span>`
        : `버전 <b>${lv || '?'}</b> · 최신`;
  }
  if (running && status.state === 'ready') {
    // One copy at a time: while the game runs the button only says so. (An update still offers
    // itself: pressing it asks to stop the game first.)
    button.classList.add('running');
    text = '실행 중';
    enabled = false;
  }
  const hadFocus = document.activeElement === button;
  button.disabled = !enabled;
  if (enabled && paused === cur.id && (status.state === 'not_installed' || status.state === 'update')) text = '계속';
  if (enabled && signedOutReachable()) text = '로그인';
  button.textContent = text;
  if (line !== null) $('#state').innerHTML = line;
  // A button disabled or hidden under the focus would drop it to the page: it goes next door.
  if (hadFocus && !enabled) focusFirst(['#stop', '#more']);
  if (stopHadFocus && stop.hidden) focusFirst(['#play', '#more']);
}

$('#state').addEventListener('click', (e) => {
  const why = e.target.closest('button.why');
  if (!why) return;
  const open = $('#why-text').hidden;
  $('#why-text').hidden = !open;
  why.setAttribute('aria-expanded', String(open));
});

function onPlayClick() {
  return once('play', async () => {
    if (!status || busy) return;
    if (signedOutReachable()) {
      await login(true);
      return;
    }
    if (status.state === 'ready') await play();
    else await install(true);
  });
}

async function play() {
  // One start at a time: a second click, or a play link arriving while the account is asked again,
  // would otherwise start the game twice.
  if (busy || running) return;
  busy = true;
  try {
    // A locked keyring may have been unlocked since: ask again rather than send a signed-in player
    // to the browser.
    if (meLocked) {
      await loadAccount();
      if (meLocked) return;
    }
    // With the account service unreachable the installed game still starts (without a ticket); the
    // native side answers "login_required" if there is no stored sign-in at all.
    if (!me && !meOffline) {
      login(true);
      return;
    }
    await launch();
  } finally {
    busy = false;
    render();
  }
}

async function launch() {
  // Starting can take seconds (the first start of a Windows game prepares Wine for it): the button
  // says so and stays disabled meanwhile.
  render();
  $('#play').textContent = '시작 중';
  $('#prog').hidden = true; // an install that ends in this start is over
  const game = cur;
  try {
    await invoke('launch_game', { id: game.id });
    if (cur === game) setRunning(true);
  } catch (e) {
    const code = errCode(e);
    if (code === 'login_required') {
      me = null;
      drawAccount();
      login(true);
    } else if (code === 'keyring_locked') {
      lockedOut();
    } else if (code === 'game_running') {
      if (cur === game) setRunning(true);
      toast('게임이 이미 실행 중이에요', true);
    } else {
      toastError(e);
    }
  }
}

function showProgress(label) {
  shown = { phase: '', total: 0, done: 0 };
  paused = null;
  $('#plan').hidden = true;
  $('#prog-pause').disabled = false;
  $('#prog-fill').style.width = '0%';
  $('#prog-label').textContent = label || '';
  $('#prog-num').textContent = '';
  $('#prog').hidden = false;
}

// The speed is measured from the events; when no bytes have come for 2 seconds (a stalled
// connection sends no events at all) it falls to 0 instead of repeating the last figure.
const STALL_MS = 2000;
let lastByteAt = 0;

function startSpeed() {
  lastBytes = 0;
  lastAt = performance.now();
  lastByteAt = lastAt;
  speed = 0;
  lastProgress = null;
  clearInterval(speedTimer);
  speedTimer = setInterval(() => {
    const p = lastProgress;
    if (!p || p.phase !== 'download' || speed === 0 || $('#prog').hidden) return;
    const now = performance.now();
    if (now - lastByteAt < STALL_MS) return;
    speed = 0;
    lastBytes = num(p.done);
    lastAt = now;
    drawProgress(p);
  }, 1000);
}

function stopSpeed() {
  clearInterval(speedTimer);
  speedTimer = 0;
  lastProgress = null;
}

async function install(thenPlay) {
  if (busy) return;
  busy = true;
  autoPlay = thenPlay;
  render();
  $('#play').textContent = status && status.state === 'update' ? '업데이트 중' : '설치 중';
  showProgress();
  startSpeed();
  try {
    await invoke('install_game', { id: cur.id });
    busy = false;
    stopSpeed();
    await refresh();
    if (autoPlay && status && status.state === 'ready') await play();
    else toast('준비됐어요', true);
  } catch (e) {
    busy = false;
    stopSpeed();
    $('#prog').hidden = true;
    if (errCode(e) === 'cancelled') paused = cur.id; // what arrived stays staged: "계속" picks it up
    render();
    if (errCode(e) === 'cancelled') {
      // The player's own pause: the button's "계속" says all there is to say.
    } else if (errCode(e) === 'game_running') {
      const question = gameName(cur) + '이(가) 켜져 있어서 업데이트할 수 없어요.\n게임을 끄고 업데이트할까요?';
      if (await ask(question, '끄고 업데이트', { back: $('#play') })) {
        try { await invoke('kill_game', { id: cur.id }); } catch (_) { /* stopping is best effort */ }
        setRunning(false);
        await refresh();
        await install(thenPlay);
      } else {
        toast('게임을 끈 뒤 다시 눌러 주세요');
      }
    } else {
      toastError(e);
    }
    await refresh();
  } finally {
    if (!busy) $('#prog').hidden = true;
  }
}

// Share of done in total as a percentage between 0 and 100; `empty` when the total is unknown.
const percent = (done, total, empty) => (total ? Math.min(100, (done / total) * 100) : empty);

// Time left in words, rounded up: "40초", "3분", "1시간 5분".
function timeLeft(seconds) {
  const s = Math.max(1, Math.ceil(seconds));
  if (s < 60) return s + '초';
  const m = Math.ceil(s / 60);
  if (m < 60) return m + '분';
  return Math.floor(m / 60) + '시간' + (m % 60 ? ' ' + (m % 60) + '분' : '');
}

function drawProgress(p) {
  const fill = $('#prog-fill');
  const label = $('#prog-label');
  const numbers = $('#prog-num');
  // Missing or odd numbers count as 0, so the line never reads "NaN".
  // Within a phase the bar and the numbers only move forward.
  const total = num(p.total);
  if (p.phase !== shown.phase || total !== shown.total) shown = { phase: p.phase, total, done: 0 };
  const done = Math.max(num(p.done), shown.done);
  shown.done = done;
  if (p.phase === 'check') {
    fill.style.width = percent(done, total, 0) + '%';
    label.textContent = '파일 확인 중';
    numbers.textContent = '';
  } else if (p.phase === 'download') {
    const now = performance.now();
    if (p !== lastProgress && (!lastProgress || done > num(lastProgress.done))) lastByteAt = now;
    lastProgress = p;
    if (now - lastAt > 800) {
      speed = Math.max(0, (done - lastBytes) / ((now - lastAt) / 1000));
      lastBytes = done;
      lastAt = now;
    }
    const pct = percent(done, total, 100);
    fill.style.width = pct + '%';
    label.textContent = '받는 중 ' + num(p.files_done) + '/' + num(p.files_total);
    let text = mb(done) + ' / ' + mb(total);
    if (speed > 0) text += ' · ' + mb(speed) + '/s';
    if (speed > 0 && total > done) text += ' · ' + timeLeft((total - done) / speed) + ' 남음';
    numbers.textContent = text + ' · ' + pct.toFixed(0) + '%';
  } else if (p.phase === 'apply') {
    lastProgress = null;
    fill.style.width = '100%';
    label.textContent = '적용 중';
    numbers.textContent = '';
  }
}

async function onPlayRequest(id) {
  if (games.length === 0) await sleep(800);
  if (!cur || cur.id !== id) {
    if (!games.some((g) => g.id === id)) {
      toast('모르는 게임: ' + clip(txt(id)));
      return;
    }
    await select(id);
  } else {
    await refresh();
  }
  if (busy || pressing.has('play')) return;
  if (signedOutReachable()) {
    login(true);
    return;
  }
  if (!status) return;
  if (running) {
    toast('게임이 이미 실행 중이에요', true);
    return;
  }
  await once('play', () => (status.state === 'ready' ? play() : install(true)));
}

async function repair() {
  if (busy) return;
  busy = true;
  render();
  showProgress();
  $('#play').textContent = '검사 중';
  try {
    await invoke('repair_game', { id: cur.id });
    toast('검사·복구를 마쳤어요', true);
  } catch (e) {
    if (errCode(e) === 'cancelled') { /* the player's own pause */ }
    else if (errCode(e) === 'game_running') toast('게임을 끈 뒤 다시 눌러 주세요');
    else toastError(e);
  }
  busy = false;
  $('#prog').hidden = true;
  await refresh();
}

async function uninstall() {
  const game = cur;
  if (!(await ask(gameName(game) + '을(를) 삭제할까요?', '삭제', { back: $('#more'), danger: true }))) return;
  try {
    await invoke('uninstall_game', { id: game.id });
    toast('삭제했어요', true);
  } catch (e) {
    toastError(e);
  }
  await refresh();
}

async function openFolder() {
  try {
    await invoke('open_install_folder', { id: cur.id });
  } catch (e) {
    toastError(e);
  }
}

$('#play').addEventListener('click', onPlayClick);
$('#stop').addEventListener('click', () => once('stop', stopGame));

$('#more').addEventListener('click', (e) => {
  e.stopPropagation();
  toggleMenu('#menu');
});

$('#menu').addEventListener('click', (e) => {
  const item = e.target.closest('[data-act]');
  if (!item || !cur) return;
  const action = item.dataset.act;
  // The menu closes (the document's click handler) and the focus goes back to its button.
  $('#more').focus();
  if (action === 'folder') once('folder', openFolder);
  else if (action === 'repair') once('play', repair);
  else if (action === 'uninstall') once('uninstall', uninstall);
});

// Pauses the running install or repair: the job stops and keeps what it fetched.
$('#prog-pause').addEventListener('click', async () => {
  if (!cur || !busy) return;
  $('#prog-pause').disabled = true;
  try {
    await invoke('cancel_game', { id: cur.id });
  } catch (e) {
    $('#prog-pause').disabled = false;
    toastError(e);
  }
});

listen('game-progress', ({ payload }) => {
  if (!cur || !isObject(payload) || payload.id !== cur.id) return;
  drawProgress(payload);
});

listen('play-request', ({ payload }) => {
  onPlayRequest(payload).catch((e) => toastError(e));
});

// ---------------------------------------------------------------------------------------------
// Account and friends.

const STATE = {
  online: { label: '온라인', rank: 0 },
  searching: { label: '매칭 중', rank: 1 },
  in_match: { label: '경기 중', rank: 2 },
  offline: { label: '오프라인', rank: 3 },
};
const stateOf = (s) => (typeof s === 'string' && Object.prototype.hasOwnProperty.call(STATE, s) ? STATE[s] : null);
const rankOf = (s) => { const known = stateOf(s); return known ? known.rank : 4; };
const accountName = (a) => txt(a.displayId) || txt(a.name) || 'OMBRAX';

async function loadAccount() {
  try {
    const answer = await invoke('account_get');
    me = isObject(answer) ? answer : null;
    meOffline = false;
    meLocked = false;
  } catch (e) {
    if (errCode(e) === 'keyring_locked') {
      lockedOut();
      return;
    }
    meOffline = true;
  }
  drawAccount();
  render();
}

// The keyring holds a session it will not give out now: show the player as signed out without
// sending them to the browser (they are signed in, only locked out), and say why.
function lockedOut() {
  me = null;
  meOffline = false;
  meLocked = true;
  drawAccount();
  render();
  toast(KEYRING_LOCKED);
}

function drawAccount() {
  const button = $('#acct-btn');
  if (me) {
    const name = accountName(me);
    button.className = 'acct-btn';
    button.textContent = name;
    button.title = name;
    $('#acct-mail').textContent = txt(me.email);
    $('#acct-mail').title = txt(me.email);
  } else {
    button.className = 'acct-btn out';
    button.textContent = meLocked ? '키링 잠김' : meOffline ? '오프라인' : '로그인';
    button.title = meLocked ? KEYRING_LOCKED : '';
    $('#acct-menu').hidden = true;
    syncMenus();
  }
  loadFriends();
}

// Starts the browser sign-in. The native side opens the page of a sign-in still waiting again
// rather than starting another, so a second press never turns the first page's link into one the
// launcher refuses; and a play asked for before stays asked for.
let loginAsked = null; // the sign-in start not answered yet: every press meanwhile joins it
function login(thenPlay) {
  if (thenPlay) playAfterLogin = true;
  if (loginAsked) return loginAsked;
  loginAsked = invoke('account_login').then(
    () => toast('브라우저에서 로그인하면 자동으로 돌아와요', true),
    (e) => toastError(e),
  ).finally(() => { loginAsked = null; });
  return loginAsked;
}

$('#acct-btn').addEventListener('click', (e) => {
  e.stopPropagation();
  if (me) {
    toggleMenu('#acct-menu');
    return;
  }
  closeMenus();
  // after unlocking, one click signs the player back in
  once('acct', () => (meLocked ? loadAccount() : login(false)));
});

$('#acct-menu').addEventListener('click', (e) => {
  const item = e.target.closest('[data-act]');
  if (!item || item.dataset.act !== 'logout') return;
  once('logout', async () => {
    $('#acct-menu').hidden = true;
    syncMenus();
    try {
      await invoke('account_logout');
    } catch (err) {
      // The session is still stored: the player stays signed in and is told why.
      toastError(err);
      return;
    }
    me = null;
    meLocked = false;
    drawAccount();
    render();
    $('#acct-btn').focus();
  });
});

listen('account', ({ payload }) => {
  me = isObject(payload) ? payload : null;
  meOffline = false;
  meLocked = false;
  drawAccount();
  render();
  if (!me) return;
  toast(clip(accountName(me)) + ' 계정으로 로그인했어요', true);
  if (playAfterLogin) {
    playAfterLogin = false;
    $('#play').click();
  }
});

listen('account-error', ({ payload }) => {
  playAfterLogin = false;
  toastError(payload);
});

// A short line under the add form; each message stays its own full five seconds.
function fMsg(text) {
  $('#f-msg').textContent = text;
  fMsgAt = Date.now();
  setTimeout(() => {
    if (Date.now() - fMsgAt >= 4900) $('#f-msg').textContent = '';
  }, 5000);
}

const FRIEND_ERRORS = {
  not_found: '그 이름#태그를 찾을 수 없어요',
  format: '이름#태그 형식으로 넣어 주세요',
};

async function act(action, body, okMessage) {
  try {
    await invoke('friend_action', { action, body });
    if (okMessage) fMsg(okMessage);
  } catch (e) {
    const code = errCode(e);
    if (code === 'keyring_locked') {
      lockedOut();
      return;
    }
    fMsg(Object.prototype.hasOwnProperty.call(FRIEND_ERRORS, code) ? FRIEND_ERRORS[code] : explain(e).text);
  }
  // Awaited, so a second press on the same row waits until the list shows what the first did.
  await loadFriends();
}

// The friends answer in a checked shape, or null when it is malformed (the last good list stays).
// A missing or null list counts as empty.
function friendsDoc(answer) {
  if (!isObject(answer)) return null;
  const doc = {};
  for (const key of ['friends', 'incoming', 'outgoing']) {
    const list = answer[key] ?? [];
    if (!Array.isArray(list) || !list.every(isObject)) return null;
    doc[key] = list;
  }
  return doc;
}

async function loadFriends() {
  if (!me) {
    drawFriends();
    return;
  }
  try {
    const doc = friendsDoc(await invoke('friends_get'));
    if (doc) friends = doc;
  } catch (e) {
    const code = errCode(e);
    if (code === 'keyring_locked') {
      if (me) lockedOut();
      return;
    }
    if (code === 'login_required') {
      me = null;
      drawAccount();
      render();
    }
  }
  drawFriends();
}

// ---- friend rows, updated in place ----
// A poll every 15 s and a reload after every action redraw lists of thousands of friends, so rows
// are kept by key and only rows whose entry changed are touched; rows keep their place unless the
// order moved them.

const ROW_BUTTONS = {
  f: [['×', '', 'remove']],
  i: [['수락', 'ok', 'accept'], ['거절', '', 'decline']],
  o: [['취소', '', 'cancel']],
};
const fRows = new Map(); // key ("f:", "i:" or "o:" and the entry's id) -> the row's record
const rowOfEl = new WeakMap();
const fParts = {};

function fPart(name, make) {
  if (!fParts[name]) fParts[name] = make();
  return fParts[name];
}

function subHeading(text) {
  const div = document.createElement('div');
  div.className = 'f-sub';
  div.textContent = text;
  return div;
}

function emptyLine() {
  const div = document.createElement('div');
  div.className = 'f-empty';
  div.textContent = '친구의 이름#태그를 위에 넣어 추가해요';
  return div;
}

function makeRow(kind) {
  const el = document.createElement('div');
  const dot = document.createElement('span');
  const nm = document.createElement('span');
  nm.className = 'nm';
  nm.appendChild(document.createTextNode(''));
  el.append(dot, nm);
  for (const [label, cls, action] of ROW_BUTTONS[kind]) {
    const button = document.createElement('button');
    button.type = 'button';
    button.textContent = label;
    if (cls) button.className = cls;
    button.dataset.fact = action;
    if (action === 'remove') button.title = '친구 삭제';
    el.appendChild(button);
  }
  const r = { el, dot, nm, label: null, name: null, state: null, entry: null, used: false };
  rowOfEl.set(el, r);
  return r;
}

// Writes only what differs from what the row shows (a write of an equal value still counts as a
// change to the page).
function updateRow(r, entry, withState) {
  r.entry = entry;
  const name = txt(entry.displayId);
  if (r.name !== name) {
    r.nm.firstChild.data = name;
    r.nm.title = name;
    r.name = name;
    // The "×" says nothing spoken: it is named for what it does to whom.
    const remove = r.el.querySelector('button[data-fact="remove"]');
    if (remove) remove.setAttribute('aria-label', name + ' 친구 삭제');
  }
  const state = withState ? entry.state : undefined;
  const cls = 'dot ' + esc(state);
  if (r.state === cls) return;
  r.state = cls;
  r.el.className = state === 'offline' ? 'f-row off' : 'f-row';
  r.dot.className = cls;
  const known = stateOf(state);
  if (known) {
    if (!r.label) r.label = r.nm.appendChild(document.createElement('small'));
    r.label.textContent = known.label;
  } else if (r.label) {
    r.label.remove();
    r.label = null;
  }
}

// Indexes of the longest strictly increasing run of `seq` (entries below 0 never belong).
function longestRun(seq) {
  const tails = [];
  const prev = new Array(seq.length).fill(-1);
  for (let i = 0; i < seq.length; i++) {
    if (seq[i] < 0) continue;
    let lo = 0;
    let hi = tails.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (seq[tails[mid]] < seq[i]) lo = mid + 1;
      else hi = mid;
    }
    if (lo > 0) prev[i] = tails[lo - 1];
    tails[lo] = i;
  }
  const keep = new Set();
  for (let i = tails.length ? tails[tails.length - 1] : -1; i >= 0; i = prev[i]) keep.add(i);
  return keep;
}

// Makes the container's children exactly `nodes`, in order, moving as few as possible: children
// already in the right relative order stay where they are.
function place(container, nodes) {
  const wanted = new Set(nodes);
  const old = new Map();
  for (const child of Array.from(container.children)) {
    if (wanted.has(child)) old.set(child, old.size);
    else child.remove();
  }
  if (old.size === nodes.length && nodes.every((n, k) => old.get(n) === k)) return;
  const keep = longestRun(nodes.map((n) => (old.has(n) ? old.get(n) : -1)));
  let next = null;
  for (let k = nodes.length - 1; k >= 0; k--) {
    if (!keep.has(k)) container.insertBefore(nodes[k], next);
    next = nodes[k];
  }
}

function setText(el, text) {
  if (el.textContent !== text) el.textContent = text;
}

function forgetFriends() {
  friends = null;
  fRows.clear();
  $('#f-in').textContent = '';
  $('#f-list').textContent = '';
}

function drawFriends() {
  $('#friends').hidden = !me;
  if (!me) {
    if (friends || fRows.size > 0) forgetFriends(); // the next account starts from an empty list
    return;
  }
  if (!friends) return;
  const list = friends.friends.slice().sort((a, b) => rankOf(a.state) - rankOf(b.state));
  setText($('#f-count'), list.filter((f) => f.state !== 'offline').length + '/' + list.length);

  const used = new Map();
  const rowFor = (kind, entry, withState) => {
    const id = typeof entry.id === 'string' || typeof entry.id === 'number' ? String(entry.id) : '';
    const base = kind + ':' + id;
    const seen = used.get(base) || 0; // repeated ids still get rows of their own
    used.set(base, seen + 1);
    const key = seen ? base + '#' + seen : base;
    let r = fRows.get(key);
    if (!r) {
      r = makeRow(kind);
      fRows.set(key, r);
    }
    updateRow(r, entry, withState);
    r.used = true;
    return r.el;
  };
  for (const r of fRows.values()) r.used = false;

  const inNodes = [];
  if (friends.incoming.length > 0) {
    inNodes.push(fPart('in', () => subHeading('받은 요청')));
    for (const r of friends.incoming) inNodes.push(rowFor('i', r, true));
  }
  const listNodes = [];
  if (list.length === 0) listNodes.push(fPart('empty', emptyLine));
  for (const f of list) listNodes.push(rowFor('f', f, true));
  if (friends.outgoing.length > 0) {
    listNodes.push(fPart('out', () => subHeading('보낸 요청')));
    for (const r of friends.outgoing) listNodes.push(rowFor('o', r, false));
  }
  // A row that goes while it holds the focus hands it to the row now in its place (or the one
  // before, or the add form), so the keyboard stays in the list instead of falling to the page.
  const focused = document.activeElement && document.activeElement.closest ? document.activeElement.closest('.f-row') : null;
  const from = focused && focused.parentElement;
  const at = from ? Array.from(from.querySelectorAll(':scope > .f-row')).indexOf(focused) : -1;
  for (const [key, r] of fRows) {
    if (r.used) continue;
    r.el.remove();
    fRows.delete(key);
  }
  place($('#f-in'), inNodes);
  place($('#f-list'), listNodes);
  if (focused && !focused.isConnected) keepListFocus(from, at);
}

function keepListFocus(from, at) {
  for (const container of [from, $('#f-list'), $('#f-in')]) {
    const rows = container.querySelectorAll(':scope > .f-row');
    if (rows.length === 0) continue;
    const row = rows[Math.min(Math.max(at, 0), rows.length - 1)];
    const button = row.querySelector('button');
    if (button) {
      button.focus();
      return;
    }
  }
  $('#f-input').focus();
}

// One handler for every row button; it acts on the entry the row shows now. A second press for the
// same entry (a double click on "수락") waits until the list shows what the first one did.
$('#friends').addEventListener('click', (e) => {
  const button = e.target.closest('button[data-fact]');
  const r = button && rowOfEl.get(button.closest('.f-row'));
  if (!r) return;
  const { id } = r.entry;
  const name = r.name;
  const kind = button.dataset.fact;
  once('friend:' + String(id), async () => {
    switch (kind) {
      case 'accept':
        await act('accept', { id }, '친구가 됐어요');
        break;
      case 'remove':
        if (await ask(clip(name) + ' 님을 친구에서 삭제할까요?', '삭제', { back: button, danger: true })) {
          await act('remove', { id });
        }
        break;
      default: // declining a request and cancelling one's own both remove it
        await act('remove', { id });
    }
  });
});

let requestOnItsWay = false;  // a second Enter meanwhile would send the same request again
$('#f-add').addEventListener('submit', async (e) => {
  e.preventDefault();
  if (requestOnItsWay) return;
  const input = $('#f-input');
  const text = input.value.trim();
  if (!text.includes('#')) {
    fMsg('이름#태그 형식으로 넣어 주세요');
    return;
  }
  requestOnItsWay = true;
  await act('request', { displayId: text }, '친구 요청을 보냈어요');  // never throws
  requestOnItsWay = false;
  input.value = '';
});

setInterval(() => {
  if (me && !document.hidden) loadFriends();
}, 15000);

// ---------------------------------------------------------------------------------------------
// Launcher update overlay.

// Everything under the overlay, the keyboard's way in included.
function coverPage(covered) {
  for (const el of document.body.children) {
    if (el.id !== 'upd') el.inert = covered;
  }
}

function showUpdate(payload) {
  // The account menu stacks above the overlay; nothing under the overlay may stay usable.
  closeMenus();
  if (dlgDone) dlgDone(false);
  $('#upd').hidden = false;
  coverPage(true);
  const version = txt(payload);
  $('#upd-text').textContent = (version ? 'v' + version : '새 버전') + ' 받는 중 · 곧 다시 켜져요';
}

function updateProgress(received, total) {
  if (num(total)) $('#upd-fill').style.width = percent(num(received), num(total), 0) + '%';
}

listen('launcher-update', ({ payload }) => showUpdate(payload));

listen('launcher-update-progress', ({ payload }) => {
  const [received, total] = Array.isArray(payload) ? payload : [];
  updateProgress(received, total);
});

// A page loaded again while an update downloads (its web process ended meanwhile) missed the event:
// it asks, and covers itself again.
invoke('launcher_update_status').then((running) => {
  if (!isObject(running)) return;
  showUpdate(running.version);
  updateProgress(running.received, running.total);
}, () => {});

listen('launcher-update-failed', () => {
  $('#upd').hidden = true;
  coverPage(false);
  toast('런처 업데이트에 실패했어요. 다음에 켤 때 다시 시도해요');
});

// ---------------------------------------------------------------------------------------------

init().catch((e) => { toastError(e); firstScreenDrawn(); });
