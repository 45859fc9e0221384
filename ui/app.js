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

// ---------------------------------------------------------------------------------------------
// Shared helpers.

const $ = (selector) => document.querySelector(selector);

const ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

// HTML-safe text of any value; null and undefined become empty text.
function esc(value) {
  if (value === null || value === undefined) return '';
  return String(value).replace(/[&<>"']/g, (c) => ESCAPES[c]);
}

// Byte count as mebibytes: one decimal up to 100 MiB, whole numbers above.
function mb(bytes) {
  const mib = bytes / 1048576;
  return (bytes <= 104857600 ? mib.toFixed(1) : mib.toFixed(0)) + 'MB';
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const errText = (e) => String(e);

let toastTimer = 0;

// Shows one notice; a newer notice replaces the text and restarts the hiding delay.
function toast(message, ok) {
  const el = $('#toast');
  const tail = ok ? ' ok' : '';
  el.textContent = String(message);
  el.className = 'toast show' + tail;
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => { el.className = 'toast' + tail; }, 4200);
}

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

document.addEventListener('click', () => {
  $('#menu').hidden = true;
  $('#acct-menu').hidden = true;
});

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
let playAfterLogin = false;
let lastBytes = 0;
let lastAt = 0;
let speed = 0;
let friends = null;
let fMsgAt = 0;

const signedOutReachable = () => !me && !meOffline;

// ---------------------------------------------------------------------------------------------
// Game panel.

async function init() {
  loadAccount();
  try {
    const version = await invoke('launcher_version');
    $('#lver').textContent = 'OMBRAX Launcher v' + version;
    games = (await invoke('list_games')) || [];
    const list = $('#games');
    list.textContent = '';
    for (const g of games) list.appendChild(gameItem(g));
    if (games.length > 0) await select(games[0].id);
  } catch (e) {
    toast(errText(e));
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
  name.textContent = g.name ?? '';
  const sub = document.createElement('small');
  sub.textContent = g.subtitle ?? '';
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

  const video = $('#art-video');
  video.hidden = true;
  if (art && art.video) {
    video.onloadeddata = () => { video.hidden = false; };
    video.onerror = () => { video.hidden = true; };
    video.src = art.video;
    const started = video.play();
    if (started) started.catch(() => {});
  } else {
    video.onloadeddata = null;
    video.removeAttribute('src');
    video.load();
  }

  const title = $('#g-title');
  if (art) title.src = art.title;
  else title.removeAttribute('src');
  $('#g-sub').textContent = cur ? (cur.subtitle ?? '') : '';
  await refresh();
}

async function refresh() {
  if (!cur) return;
  const game = cur;
  let answer = null;
  try {
    answer = await invoke('game_status', { id: game.id });
  } catch (e) {
    toast(errText(e));
  }
  if (cur !== game) return; // another game was selected meanwhile; its own refresh draws it
  status = answer || null;
  render();
}

function render() {
  const button = $('#play');
  button.className = 'play';
  if (busy || !status) {
    button.disabled = true;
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
      line = offline ? '패치 서버에 연결할 수 없어요' : `최신 버전 <b>${rv}</b>`;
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
          `<small title="${esc(status.offline_reason)}"> ⓘ</small>`
        : `버전 <b>${lv}</b> · 최신`;
  }
  button.disabled = !enabled;
  if (enabled && signedOutReachable()) text = '로그인';
  button.textContent = text;
  if (line !== null) $('#state').innerHTML = line;
}

function onPlayClick() {
  if (!status || busy) return;
  if (signedOutReachable()) {
    login(true);
    return;
  }
  if (status.state === 'ready') play();
  else install(true);
}

async function play() {
  // With the account service unreachable the installed game still starts (without a ticket); the
  // native side answers "login_required" if there is no stored sign-in at all.
  if (!me && !meOffline) {
    login(true);
    return;
  }
  try {
    await invoke('launch_game', { id: cur.id });
  } catch (e) {
    const message = errText(e);
    if (message === 'login_required') {
      me = null;
      drawAccount();
      login(true);
    } else {
      toast(message);
    }
  }
}

function showProgress(label) {
  $('#prog-fill').style.width = '0%';
  $('#prog-label').textContent = label || '';
  $('#prog-num').textContent = '';
  $('#prog').hidden = false;
}

async function install(thenPlay) {
  if (busy) return;
  busy = true;
  autoPlay = thenPlay;
  render();
  $('#play').textContent = status && status.state === 'update' ? '업데이트 중' : '설치 중';
  showProgress();
  lastBytes = 0;
  lastAt = performance.now();
  speed = 0;
  try {
    await invoke('install_game', { id: cur.id });
    busy = false;
    await refresh();
    if (autoPlay && status && status.state === 'ready') await play();
    else toast('준비됐어요', true);
  } catch (e) {
    busy = false;
    $('#prog').hidden = true;
    const message = errText(e);
    if (message === 'game_running') {
      const question = cur.name + '이(가) 켜져 있어서 업데이트할 수 없어요.\n게임을 끄고 업데이트할까요?';
      if (window.confirm(question)) {
        try { await invoke('kill_game', { id: cur.id }); } catch (_) { /* stopping is best effort */ }
        await refresh();
        await install(thenPlay);
      } else {
        toast('게임을 끈 뒤 다시 눌러 주세요');
      }
    } else {
      toast(message);
    }
    await refresh();
  } finally {
    if (!busy) $('#prog').hidden = true;
  }
}

function drawProgress(p) {
  const fill = $('#prog-fill');
  const label = $('#prog-label');
  const numbers = $('#prog-num');
  if (p.phase === 'check') {
    fill.style.width = (p.total ? (p.done / p.total) * 100 : 0) + '%';
    label.textContent = '파일 확인 중';
    numbers.textContent = '';
  } else if (p.phase === 'download') {
    const now = performance.now();
    if (now - lastAt > 800) {
      speed = (p.done - lastBytes) / ((now - lastAt) / 1000);
      lastBytes = p.done;
      lastAt = now;
    }
    const pct = p.total ? (p.done / p.total) * 100 : 100;
    fill.style.width = pct + '%';
    label.textContent = '받는 중 ' + p.files_done + '/' + p.files_total;
    let text = mb(p.done) + ' / ' + mb(p.total);
    if (speed > 0) text += ' · ' + mb(speed) + '/s';
    numbers.textContent = text + ' · ' + pct.toFixed(0) + '%';
  } else if (p.phase === 'apply') {
    fill.style.width = '100%';
    label.textContent = '적용 중';
    numbers.textContent = '';
  }
}

async function onPlayRequest(id) {
  if (games.length === 0) await sleep(800);
  if (!cur || cur.id !== id) {
    if (!games.some((g) => g.id === id)) {
      toast('모르는 게임: ' + id);
      return;
    }
    await select(id);
  } else {
    await refresh();
  }
  if (busy) return;
  if (signedOutReachable()) {
    login(true);
    return;
  }
  if (!status) return;
  if (status.state === 'ready') await play();
  else await install(true);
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
    const message = errText(e);
    toast(message === 'game_running' ? '게임을 끈 뒤 다시 눌러 주세요' : message);
  }
  busy = false;
  $('#prog').hidden = true;
  await refresh();
}

async function uninstall() {
  if (!window.confirm(cur.name + '을(를) 삭제할까요?')) return;
  try {
    await invoke('uninstall_game', { id: cur.id });
    toast('삭제했어요', true);
  } catch (e) {
    toast(errText(e));
  }
  await refresh();
}

async function openFolder() {
  try {
    await invoke('open_install_folder', { id: cur.id });
  } catch (e) {
    toast(errText(e));
  }
}

$('#play').addEventListener('click', onPlayClick);

$('#more').addEventListener('click', (e) => {
  e.stopPropagation();
  $('#acct-menu').hidden = true;
  $('#menu').hidden = !$('#menu').hidden;
});

$('#menu').addEventListener('click', (e) => {
  const item = e.target.closest('[data-act]');
  if (!item || !cur) return;
  const action = item.dataset.act;
  if (action === 'folder') openFolder();
  else if (action === 'repair') repair();
  else if (action === 'uninstall') uninstall();
});

listen('game-progress', ({ payload }) => {
  if (!cur || !payload || payload.id !== cur.id) return;
  drawProgress(payload);
});

listen('play-request', ({ payload }) => {
  onPlayRequest(payload).catch((e) => toast(errText(e)));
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

async function loadAccount() {
  try {
    me = (await invoke('account_get')) || null;
    meOffline = false;
  } catch (_) {
    meOffline = true;
  }
  drawAccount();
  render();
}

function drawAccount() {
  const button = $('#acct-btn');
  if (me) {
    button.className = 'acct-btn';
    button.textContent = me.displayId || me.name || 'OMBRAX';
    $('#acct-mail').textContent = me.email || '';
  } else {
    button.className = 'acct-btn out';
    button.textContent = meOffline ? '오프라인' : '로그인';
    $('#acct-menu').hidden = true;
  }
  loadFriends();
}

function login(thenPlay) {
  playAfterLogin = !!thenPlay;
  invoke('account_login').then(
    () => toast('브라우저에서 로그인하면 자동으로 돌아와요', true),
    (e) => toast(errText(e)),
  );
}

$('#acct-btn').addEventListener('click', (e) => {
  e.stopPropagation();
  $('#menu').hidden = true;
  if (!me) login(false);
  else $('#acct-menu').hidden = !$('#acct-menu').hidden;
});

$('#acct-menu').addEventListener('click', async (e) => {
  const item = e.target.closest('[data-act]');
  if (!item || item.dataset.act !== 'logout') return;
  try { await invoke('account_logout'); } catch (_) { /* signing out locally is what matters */ }
  me = null;
  friends = null;
  $('#acct-menu').hidden = true;
  drawAccount();
  render();
});

listen('account', ({ payload }) => {
  me = payload && typeof payload === 'object' ? payload : null;
  meOffline = false;
  drawAccount();
  render();
  if (!me) return;
  toast((me.displayId || me.name) + ' 계정으로 로그인했어요', true);
  if (playAfterLogin) {
    playAfterLogin = false;
    $('#play').click();
  }
});

listen('account-error', ({ payload }) => {
  playAfterLogin = false;
  toast(errText(payload));
});

// A short line under the add form; each message stays its own full five seconds.
function fMsg(text) {
  $('#f-msg').textContent = text;
  fMsgAt = Date.now();
  setTimeout(() => {
    if (Date.now() - fMsgAt >= 4900) $('#f-msg').textContent = '';
  }, 5000);
}

// One friend entry with its buttons, each given as [label, class, handler].
function row(entry, buttons) {
  const div = document.createElement('div');
  div.className = 'f-row' + (entry.state === 'offline' ? ' off' : '');
  const known = stateOf(entry.state);
  const dot = document.createElement('span');
  dot.className = 'dot ' + esc(entry.state);
  const name = document.createElement('span');
  name.className = 'nm';
  name.textContent = entry.displayId ?? '';
  if (known) {
    const label = document.createElement('small');
    label.textContent = known.label;
    name.appendChild(label);
  }
  div.append(dot, name);
  for (const [label, cls, handler] of buttons) {
    const button = document.createElement('button');
    button.type = 'button';
    button.textContent = label;
    if (cls) button.className = cls;
    button.addEventListener('click', handler);
    div.appendChild(button);
  }
  return div;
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
    const message = errText(e);
    fMsg(Object.prototype.hasOwnProperty.call(FRIEND_ERRORS, message) ? FRIEND_ERRORS[message] : message);
  }
  loadFriends();
}

async function loadFriends() {
  if (!me) {
    drawFriends();
    return;
  }
  try {
    friends = await invoke('friends_get');
  } catch (e) {
    if (errText(e) === 'login_required') {
      me = null;
      drawAccount();
      render();
    }
  }
  drawFriends();
}

function subHeading(text) {
  const div = document.createElement('div');
  div.className = 'f-sub';
  div.textContent = text;
  return div;
}

function drawFriends() {
  $('#friends').hidden = !me;
  if (!me || !friends) return;
  const list = (friends.friends || []).slice().sort((a, b) => rankOf(a.state) - rankOf(b.state));
  const incoming = friends.incoming || [];
  const outgoing = friends.outgoing || [];
  $('#f-count').textContent = list.filter((f) => f.state !== 'offline').length + '/' + list.length;

  const inArea = $('#f-in');
  inArea.textContent = '';
  if (incoming.length > 0) {
    inArea.appendChild(subHeading('받은 요청'));
    for (const r of incoming) {
      inArea.appendChild(row(r, [
        ['수락', 'ok', () => act('accept', { id: r.id }, '친구가 됐어요')],
        ['거절', '', () => act('remove', { id: r.id })],
      ]));
    }
  }

  const listArea = $('#f-list');
  listArea.textContent = '';
  if (list.length === 0) {
    const empty = document.createElement('div');
    empty.className = 'f-empty';
    empty.textContent = '친구의 이름#태그를 위에 넣어 추가해요';
    listArea.appendChild(empty);
  }
  for (const f of list) {
    listArea.appendChild(row(f, [['×', '', () => {
      if (window.confirm(f.displayId + ' 님을 친구에서 삭제할까요?')) act('remove', { id: f.id });
    }]]));
  }
  if (outgoing.length > 0) {
    listArea.appendChild(subHeading('보낸 요청'));
    for (const r of outgoing) {
      listArea.appendChild(row({ id: r.id, displayId: r.displayId }, [['취소', '', () => act('remove', { id: r.id })]]));
    }
  }
}

$('#f-add').addEventListener('submit', async (e) => {
  e.preventDefault();
  const input = $('#f-input');
  const text = input.value.trim();
  if (!text.includes('#')) {
    fMsg('이름#태그 형식으로 넣어 주세요');
    return;
  }
  await act('request', { displayId: text }, '친구 요청을 보냈어요');
  input.value = '';
});

setInterval(() => {
  if (me && !document.hidden) loadFriends();
}, 15000);

// ---------------------------------------------------------------------------------------------
// Launcher update overlay.

listen('launcher-update', ({ payload }) => {
  // The account menu stacks above the overlay; nothing under the overlay may stay usable.
  $('#menu').hidden = true;
  $('#acct-menu').hidden = true;
  $('#upd').hidden = false;
  $('#upd-text').textContent = 'v' + payload + ' 받는 중 · 곧 다시 켜져요';
});

listen('launcher-update-progress', ({ payload }) => {
  const [received, total] = Array.isArray(payload) ? payload : [];
  if (total) $('#upd-fill').style.width = (received / total) * 100 + '%';
});

listen('launcher-update-failed', () => {
  $('#upd').hidden = true;
  toast('런처 업데이트에 실패했어요. 다음에 켤 때 다시 시도해요');
});

// ---------------------------------------------------------------------------------------------

init().catch((e) => toast(errText(e)));
