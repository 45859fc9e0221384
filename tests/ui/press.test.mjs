// The page as players meet it: one answer per press, the launcher's own questions, failures in
// words with what to do next, status answers in the order they were asked, and accessibility as
// axe-core measures it in every state these tests drive.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { createRequire } from 'node:module';
import { startServer, launchBrowser, openPage, until, ME } from './harness.mjs';

let server;
let browser;
let axeSource;
const open = (overrides, options) => openPage(browser, server.url, overrides, options);

before(async () => {
  server = await startServer();
  browser = await launchBrowser();
  axeSource = await readFile(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
});
after(async () => {
  await browser?.close();
  await server?.close();
});

const MiB = 1048576;
const status = (state, extra = {}) => ({
  ok: { state, local_version: '1.2.0', latest_version: '1.3.0', offline: false, ...extra },
});
const READY = status('ready', { latest_version: '1.2.0' });
const FRIENDS = {
  friends: [
    { id: 1, displayId: 'On#1', state: 'online' },
    { id: 2, displayId: 'Mid#2', state: 'in_match' },
    { id: 3, displayId: 'Off#3', state: 'offline' },
  ],
  incoming: [{ id: 7, displayId: 'Ask#7' }],
  outgoing: [{ id: 8, displayId: 'Wait#8' }],
};

const playView = () => {
  const b = document.querySelector('#play');
  return { text: b.textContent, disabled: b.disabled, stop: !document.querySelector('#stop').hidden };
};
const toastView = () => ({
  text: document.querySelector('#toast-msg').textContent,
  cls: document.querySelector('#toast').className,
  more: !document.querySelector('#toast-more').hidden,
  close: !document.querySelector('#toast-x').hidden,
});
const focused = () => {
  const el = document.activeElement;
  return el ? el.id || el.getAttribute('aria-label') || el.textContent.trim() : null;
};

async function ready(p) {
  assert.equal(await until(p, () => document.querySelector('#play').textContent !== '확인 중', true), true, 'first status drawn');
  assert.equal(await until(p, () => document.querySelector('#acct-btn').textContent !== '계정 확인 중', true), true, 'account drawn');
}

// Runs axe-core in the page (its timers go through the page's paused clock, moved on here) and
// returns the serious and critical WCAG 2.1 A/AA violations, one line each.
async function axe(p, label) {
  const loaded = await p.eval(() => typeof window.axe);
  if (loaded === 'undefined') await p.page.evaluate(axeSource);
  await p.eval(() => {
    window.__axe = null;
    window.axe.run(document, { runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'] } })
      .then((r) => { window.__axe = r.violations; }, (e) => { window.__axe = [{ id: 'axe failed', impact: 'critical', help: String(e), nodes: [] }]; });
  });
  let found = null;
  for (let i = 0; i < 400 && found === null; i++) {
    await p.runFor(20);
    found = await p.eval(() => window.__axe);
  }
  assert.notEqual(found, null, `${label}: axe did not finish`);
  return found
    .filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .map((v) => `${label}: ${v.id} (${v.help}) at ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
}

async function finish(p) {
  const problems = p.problems.slice();
  await p.close();
  assert.deepEqual(problems, [], 'page errors, policy violations, script dialogs or failed requests');
}

describe('one answer per press', () => {
  test('a double click on 플레이 with a fast answer starts one game; the page shows it running until it ends', async () => {
    const p = await open({ game_status: READY });
    await ready(p);
    await p.page.dblclick('#play');
    await until(p, () => window.__fake.count('launch_game'), 1);
    await p.runFor(100);
    assert.equal(await p.count('launch_game'), 1);
    assert.deepEqual(await p.eval(playView), { text: '실행 중', disabled: true, stop: true });
    // Still running at the next look; then the game ends and the button offers to play again.
    await p.setAnswer('is_game_running', { ok: true });
    await p.runFor(3000);
    assert.deepEqual(await p.eval(playView), { text: '실행 중', disabled: true, stop: true });
    await p.setAnswer('is_game_running', { ok: false });
    await p.runFor(3000);
    await until(p, () => document.querySelector('#play').textContent, '플레이');
    assert.deepEqual(await p.eval(playView), { text: '플레이', disabled: false, stop: false });
    await finish(p);
  });

  test('running state: found at start, told by launch_game, and stopped through kill_game', async () => {
    const cases = [
      ['found running at start', { is_game_running: { ok: true } }, async () => {}],
      ['launch answers "game_running"', { launch_game: { err: 'game_running' } }, async (p) => {
        await p.page.click('#play');
        await until(p, () => document.querySelector('#toast-msg').textContent, '게임이 이미 실행 중이에요');
      }],
    ];
    for (const [label, overrides, arrange] of cases) {
      const p = await open({ game_status: READY, ...overrides });
      await ready(p);
      await arrange(p);
      assert.deepEqual(await until(p, playView, { text: '실행 중', disabled: true, stop: true }),
        { text: '실행 중', disabled: true, stop: true }, label);
      await p.setAnswer('is_game_running', { ok: true });
      await p.answerDialogs(false);
      await p.page.click('#stop');
      await p.runFor(50);
      assert.equal(await p.count('kill_game'), 0, label + ': declined');
      await p.setAnswer('is_game_running', { ok: false });
      await p.answerDialogs(true);
      await p.page.click('#stop');
      await until(p, () => document.querySelector('#play').textContent, '플레이');
      assert.equal(await p.count('kill_game'), 1, label);
      assert.equal(await p.eval(() => document.activeElement.id), 'play', label + ': the focus stays on the dock');
      assert.deepEqual(p.dialogs.map((d) => d.message),
        Array(2).fill('GRAY HERALD을(를) 끌까요?\n저장하지 않은 진행은 사라질 수 있어요.'), label);
      assert.deepEqual(await p.eval(toastView), { text: '게임을 껐어요', cls: 'toast show ok', more: false, close: false }, label);
      await finish(p);
    }
  });

  test('a second press while the first is unanswered does nothing: sign-in, accept, play link', async () => {
    const cases = [
      ['로그인 twice', { account_get: { ok: null }, account_login: { hold: true } }, async (p) => {
        await p.page.click('#acct-btn');
        await p.page.click('#acct-btn');
        await p.page.click('#play');
        return 'account_login';
      }],
      ['수락 twice', { friends_get: { ok: FRIENDS }, friend_action: { hold: true } }, async (p) => {
        await until(p, () => document.querySelectorAll('#f-in .f-row').length, 1);
        await p.page.dblclick('#f-in .f-row button.ok');
        return 'friend_action';
      }],
      ['플레이 and a play link during a slow start', { game_status: READY, launch_game: { hold: true } }, async (p) => {
        await p.page.click('#play');
        await p.emit('play-request', 'duskmarch');
        await p.runFor(50);
        await p.page.click('#play', { force: true });
        return 'launch_game';
      }],
    ];
    for (const [label, overrides, run] of cases) {
      const p = await open(overrides);
      await ready(p);
      const command = await run(p);
      await p.runFor(100);
      assert.equal(await p.count(command), 1, label);
      await p.settle(command, { ok: null });
      await p.runFor(100);
      assert.equal(await p.count(command), 1, label + ': nothing more once answered');
      await finish(p);
    }
  });

  test('a sign-in asked for by 플레이 still plays when 로그인 is pressed again', async () => {
    const p = await open({ account_get: { ok: null }, game_status: READY });
    await ready(p);
    await p.page.click('#play');
    await until(p, () => window.__fake.count('account_login'), 1);
    await p.page.click('#acct-btn');
    await until(p, () => window.__fake.count('account_login'), 2);
    await p.emit('account', ME);
    await until(p, () => window.__fake.count('launch_game'), 1);
    await finish(p);
  });
});

describe('the launcher\'s own question', () => {
  test('keyboard: Escape cancels, Enter confirms, Tab stays inside, the focus returns to the asking button', async () => {
    const p = await open({ game_status: READY });
    await ready(p);
    await p.answerDialogs(null);
    const k = p.page.keyboard;
    await p.page.focus('#more');
    await k.press('Enter');
    assert.equal(await p.eval(() => document.querySelector('#more').getAttribute('aria-expanded')), 'true');
    await p.page.focus('#menu [data-act="uninstall"]');
    await k.press('Enter');
    await until(p, () => !document.querySelector('#dlg').hidden, true);
    assert.deepEqual(await p.eval(() => ({
      text: document.querySelector('#dlg-text').textContent,
      focus: document.activeElement.id,
      role: document.querySelector('.dlg-box').getAttribute('role'),
      modal: document.querySelector('.dlg-box').getAttribute('aria-modal'),
      menu: document.querySelector('#more').getAttribute('aria-expanded'),
      under: document.querySelector('.shell').inert,
    })), { text: 'GRAY HERALD을(를) 삭제할까요?', focus: 'dlg-yes', role: 'alertdialog', modal: 'true', menu: 'false', under: true });
    assert.deepEqual(await axe(p, 'question open'), []);
    for (const want of ['dlg-no', 'dlg-yes', 'dlg-no']) {
      await k.press('Tab');
      assert.equal(await p.eval(focused), want, 'Tab stays in the question');
    }
    await k.press('Escape');
    assert.deepEqual(await p.eval(() => [document.querySelector('#dlg').hidden, document.activeElement.id]), [true, 'more']);
    assert.equal(await p.count('uninstall_game'), 0, 'Escape cancels');
    // Enter on the cancel button cancels; Enter anywhere else confirms.
    await k.press('Enter');
    await p.page.focus('#menu [data-act="uninstall"]');
    await k.press('Enter');
    await until(p, () => !document.querySelector('#dlg').hidden, true);
    await k.press('Tab');
    await k.press('Enter');
    assert.equal(await p.count('uninstall_game'), 0, 'Enter on 취소');
    await k.press('Enter');
    await p.page.focus('#menu [data-act="uninstall"]');
    await k.press('Enter');
    await until(p, () => !document.querySelector('#dlg').hidden, true);
    await k.press('Enter');
    await until(p, () => window.__fake.count('uninstall_game'), 1);
    assert.equal(await p.eval(() => document.activeElement.id), 'more');
    await finish(p);
  });
});

describe('failures a player can act on', () => {
  test('error kinds to texts', async () => {
    const p = await open();
    await ready(p);
    const url = 'https://127.0.0.1:8443/duskmarch/1.3.0/files/data/world.pak';
    // [native text, what the toast says, whether "자세히" holds the native text, stays until closed]
    const cases = [
      ['패치 서버에 연결할 수 없어요', '패치 서버에 연결할 수 없어요. 인터넷 연결을 확인한 뒤 다시 눌러 주세요', false, true],
      ['data/world.pak 받기 실패: Couldn\'t connect to server', '패치 서버에 연결할 수 없어요. 인터넷 연결을 확인한 뒤 다시 눌러 주세요', true, true],
      ['data/world.pak 받기 실패: Timeout was reached', '패치 서버에 연결할 수 없어요. 인터넷 연결을 확인한 뒤 다시 눌러 주세요', true, true],
      ['계정 서버에 연결할 수 없어요', '계정 서버에 연결할 수 없어요. 인터넷 연결을 확인한 뒤 다시 해 주세요', false, true],
      [`data/world.pak 받기 실패: HTTP 500 (${url})`, '패치 서버에 문제가 있어요. 잠시 뒤 다시 눌러 주세요', true, true],
      ['계정 서버 오류 (503)', '계정 서버에 문제가 있어요. 잠시 뒤 다시 해 주세요', true, true],
      ['data/world.pak 받기 실패: 파일이 손상됐어요 (해시 불일치)', '받은 파일이 손상됐어요. 다시 눌러 받아 주세요. 되풀이되면 잠시 뒤에 해 주세요', true, true],
      ['파일 목록을 읽을 수 없어요: 파일의 서명이 맞지 않아요', '받은 파일이 손상됐어요. 다시 눌러 받아 주세요. 되풀이되면 잠시 뒤에 해 주세요', true, true],
      ['저장 공간이 부족해요: 1.2 GB 필요, 300 MB 남음', '저장 공간이 부족해요 (1.2 GB 필요, 300 MB 남음). 공간을 비운 뒤 다시 눌러 주세요', true, true],
      ['파일을 디스크에 쓸 수 없어요: No space left on device', '저장 공간이 부족해요. 공간을 비운 뒤 다시 눌러 주세요', true, true],
      ['data/world.pak 받기 실패: Failed writing received data to disk/application: No space left on device',
        '저장 공간이 부족해요. 공간을 비운 뒤 다시 눌러 주세요', true, true],
      ['지울 수 없어요 (게임이 실행 중인지 확인): Text file busy', '게임이 켜져 있어요. 게임을 끈 뒤 다시 해 주세요', true, false],
      ['game_running', '게임이 켜져 있어요. 게임을 끈 뒤 다시 해 주세요', false, false],
      ['cancelled', '받기를 멈췄어요. 다시 누르면 받은 곳부터 이어서 받아요', false, false],
      ['게임을 켤 수 없어요: Permission denied', '게임을 켤 수 없어요', true, true],
      ['이미 설치·업데이트 중이에요', '이미 설치·업데이트 중이에요', false, false],
      ['Command nope not found', '알 수 없는 오류가 났어요', true, true],
    ];
    for (const [raw, text, detail, sticky] of cases) {
      await p.eval((e) => toastError(e), raw);
      const got = await p.eval(() => ({
        text: document.querySelector('#toast-msg').textContent,
        detail: document.querySelector('#toast-more').hidden ? null : document.querySelector('#toast-detail').textContent,
        sticky: !document.querySelector('#toast-x').hidden,
      }));
      assert.deepEqual(got, { text, detail: detail ? raw : null, sticky }, raw);
      assert.doesNotMatch(got.text, /https?:|[A-Za-z]{4,}/, raw + ': no URL or English in the sentence');
    }
    await finish(p);
  });

  test('a failed install: the sentence stays until closed, the detail behind 자세히', async () => {
    const raw = 'data/world.pak 받기 실패: HTTP 500 (https://127.0.0.1:8443/duskmarch/1.3.0/files/data/world.pak)';
    const p = await open({ game_status: status('not_installed'), install_game: { err: raw } });
    await ready(p);
    await p.page.click('#play');
    await until(p, () => document.querySelector('#toast-msg').textContent, '패치 서버에 문제가 있어요. 잠시 뒤 다시 눌러 주세요');
    assert.equal(await p.eval(() => document.querySelector('#toast').innerText.includes('https://')), false);
    await p.runFor(10000);
    assert.deepEqual(await p.eval(toastView),
      { text: '패치 서버에 문제가 있어요. 잠시 뒤 다시 눌러 주세요', cls: 'toast show sticky actions', more: true, close: true });
    await p.page.click('#toast-more');
    assert.deepEqual(await p.eval(() => [document.querySelector('#toast-detail').hidden, document.querySelector('#toast-detail').textContent,
      document.querySelector('#toast-more').getAttribute('aria-expanded')]), [false, raw, 'true']);
    assert.deepEqual(await axe(p, 'error with its detail'), []);
    await p.page.click('#toast-x');
    assert.deepEqual(await p.eval(toastView), { text: '패치 서버에 문제가 있어요. 잠시 뒤 다시 눌러 주세요', cls: 'toast', more: false, close: false });
    await finish(p);
  });
});

describe('status and progress', () => {
  test('a status answer older than the one shown is dropped', async () => {
    const p = await open({ game_status: READY });
    await ready(p);
    await p.setAnswer('game_status', { hold: true });
    await p.eval(() => { refresh(); refresh(); });
    await until(p, () => window.__fake.count('game_status'), 3);
    // The newer question is answered first ("ready" after an update), the older one after it.
    await p.eval(() => {
      const held = window.__fake.held.game_status;
      held[1].resolve({ state: 'ready', local_version: '1.3.0', latest_version: '1.3.0', offline: false });
      setTimeout(() => held[0].resolve({ state: 'update', local_version: '1.2.0', latest_version: '1.3.0', offline: false }), 10);
    });
    await p.runFor(100);
    assert.deepEqual(await p.eval(playView), { text: '플레이', disabled: false, stop: false });
    assert.equal(await p.eval(() => document.querySelector('#state').textContent), '버전 1.3.0 · 최신');
    await finish(p);
  });

  test('the speed falls to 0 when no bytes arrive; time left once a rate is known', async () => {
    const p = await open({ game_status: status('update'), install_game: { hold: true } });
    await ready(p);
    await p.page.click('#play');
    await until(p, () => window.__fake.count('install_game'), 1);
    const progress = (done) => p.emit('game-progress', {
      id: 'duskmarch', phase: 'download', done: done * MiB, total: 400 * MiB, files_done: 1, files_total: 4,
    });
    await progress(0);
    await p.runFor(1000);
    await progress(20);
    assert.equal(await p.text('#prog-num'), '20.0MB / 400MB · 20.0MB/s · 19초 남음 · 5%');
    await p.runFor(1000);
    await progress(30);
    assert.equal(await p.text('#prog-num'), '30.0MB / 400MB · 10.0MB/s · 37초 남음 · 8%');
    // The connection stalls: no events at all, and the figure drops instead of standing still.
    await p.runFor(2000);
    assert.equal(await p.text('#prog-num'), '30.0MB / 400MB · 8%');
    // Bytes again: measured from the stall on.
    await p.runFor(1000);
    await progress(100);
    assert.equal(await p.text('#prog-num'), '100.0MB / 400MB · 70.0MB/s · 5초 남음 · 25%');
    await p.settle('install_game', { ok: null });
    await finish(p);
  });
});

describe('accessibility', () => {
  test('axe-core: no serious or critical WCAG 2.1 AA violation in any driven state', async () => {
    const states = [
      ['ready, signed in, with friends and requests', { game_status: READY, friends_get: { ok: FRIENDS } }, null],
      ['signed out, not installed', { account_get: { ok: null }, game_status: status('not_installed') }, null],
      ['offline with the reason open', {
        account_get: { err: '계정 서버에 연결할 수 없어요' },
        game_status: status('ready', { offline: true, offline_reason: 'Could not connect to server' }),
      }, async (p) => {
        await p.page.focus('#state .why');
        await p.page.keyboard.press('Enter');
        assert.equal(await p.text('#why-text'), 'Could not connect to server');
      }],
      ['update, menus open', { game_status: status('update') }, async (p) => {
        await p.page.click('#more');
      }],
      ['account menu open', { game_status: READY }, async (p) => {
        await p.page.click('#acct-btn');
      }],
      ['installing with progress', { game_status: status('update'), install_game: { hold: true } }, async (p) => {
        await p.page.click('#play');
        await until(p, () => window.__fake.count('install_game'), 1);
        await p.emit('game-progress', { id: 'duskmarch', phase: 'download', done: 5 * MiB, total: 50 * MiB, files_done: 1, files_total: 3 });
      }],
      ['running', { game_status: READY, is_game_running: { ok: true } }, null],
      ['launcher update overlay', { game_status: READY }, async (p) => {
        await p.emit('launcher-update', '0.5.0');
      }],
    ];
    const found = [];
    for (const [label, overrides, drive] of states) {
      const p = await open(overrides);
      await ready(p);
      if (drive) await drive(p);
      await p.runFor(50);
      found.push(...await axe(p, label));
      await finish(p);
    }
    assert.deepEqual(found, []);
  });

  test('keyboard: the skip, headings, named icon buttons, menus that close, focus kept in the list', async () => {
    const p = await open({ game_status: READY, friends_get: { ok: FRIENDS } });
    await ready(p);
    await until(p, () => document.querySelectorAll('#f-list .f-row').length, 4);
    const k = p.page.keyboard;
    // The first Tab stop skips the title bar, the game list and the friends to the play button.
    await k.press('Tab');
    assert.equal(await p.eval(focused), 'skip');
    await k.press('Enter');
    assert.equal(await p.eval(focused), 'play');
    assert.deepEqual(await p.eval(() => [...document.querySelectorAll('h1, h2')].map((h) => h.tagName + ' ' + h.textContent.trim())),
      ['H2 라이브러리', 'H2 친구 2/3', 'H1 GRAY HERALD']);
    assert.deepEqual(await p.eval(() => [...document.querySelectorAll('#f-list button[data-fact="remove"]')].map((b) => b.getAttribute('aria-label'))),
      ['On#1 친구 삭제', 'Mid#2 친구 삭제', 'Off#3 친구 삭제']);

    // Menus: Escape closes and gives the focus back; focus moving elsewhere closes.
    await p.page.focus('#more');
    await k.press('Enter');
    assert.equal(await p.eval(() => document.querySelector('#more').getAttribute('aria-expanded')), 'true');
    await k.press('Tab');
    await k.press('Escape');
    assert.deepEqual(await p.eval(() => [document.querySelector('#menu').hidden, document.activeElement.id,
      document.querySelector('#more').getAttribute('aria-expanded')]), [true, 'more', 'false']);
    await p.page.click('#acct-btn');
    assert.equal(await p.eval(() => document.querySelector('#acct-btn').getAttribute('aria-expanded')), 'true');
    await p.page.focus('#f-input');
    assert.deepEqual(await p.eval(() => [document.querySelector('#acct-menu').hidden,
      document.querySelector('#acct-btn').getAttribute('aria-expanded')]), [true, 'false']);

    // A removed friend's row hands the focus to the row now in its place.
    await p.setAnswer('friends_get', { ok: { ...FRIENDS, friends: FRIENDS.friends.filter((f) => f.id !== 2) } });
    await p.page.focus('#f-list button[aria-label="Mid#2 친구 삭제"]');
    await k.press('Enter');
    await until(p, () => !document.querySelector('#dlg').hidden || window.__fake.count('friend_action') > 0, true);
    await until(p, () => document.querySelectorAll('#f-list .f-row').length, 3);
    assert.deepEqual(await p.eval(() => [document.activeElement.getAttribute('aria-label'), document.activeElement.closest('#f-list') !== null]),
      ['Off#3 친구 삭제', true]);
    assert.deepEqual(await p.calls('friend_action').then((cs) => cs.map((c) => c.args)), [{ action: 'remove', body: { id: 2 } }]);
    await finish(p);
  });
});
