// The launcher page against a scripted host bridge: what it asks the native side, what it draws,
// and how it reacts to events, with page time under a paused fake clock.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import {
  startServer, launchBrowser, openPage, until, artifactsDir, GAME, ME,
} from './harness.mjs';

let server;
let browser;
const open = (overrides, options) => openPage(browser, server.url, overrides, options);

before(async () => {
  server = await startServer();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

const MiB = 1048576;
const r2 = (x) => Math.round(x * 100) / 100;
const status = (state, extra = {}) => ({
  ok: { state, local_version: '1.2.0', latest_version: '1.3.0', offline: false, ...extra },
});
const READY = status('ready', { latest_version: '1.2.0' });

// Everything the play button and the status line show.
const playView = () => {
  const b = document.querySelector('#play');
  return { text: b.textContent, disabled: b.disabled, cls: b.className, line: document.querySelector('#state').innerHTML };
};
// Without install_plan: the size line's own query, made beside every status that offers an install.
const names = (p) => p.calls().then((cs) => cs.map((c) => c.name).filter((n) => n !== 'install_plan'));
const toastView = () => ({ text: document.querySelector('#toast-msg').textContent, cls: document.querySelector('#toast').className });

// Waits until the start-up sequence has drawn the first status.
async function ready(p) {
  assert.equal(await until(p, () => document.querySelector('#play').textContent !== '확인 중', true), true, 'first status drawn');
}

async function finish(p) {
  const problems = p.problems.slice();
  await p.close();
  assert.deepEqual(problems, [], 'page errors, policy violations or failed requests');
}

describe('shared helpers and title bar', () => {
  test('esc and mb', async () => {
    const p = await open();
    const escCases = [
      [null, ''],
      [undefined, ''],
      ['<b>x</b>', '&lt;b&gt;x&lt;/b&gt;'],
      [`a&b "q" 'p'`, 'a&amp;b &quot;q&quot; &#39;p&#39;'],
      [42, '42'],
    ];
    for (const [input, want] of escCases) {
      assert.equal(await p.eval((v) => esc(v), input), want, `esc(${input})`);
    }
    const mbCases = [
      [0, '0.0MB'],
      [1572864, '1.5MB'],
      [104857600, '100.0MB'],
      [104857601, '100MB'],
      [209715200, '200MB'],
      [3584 * MiB, '3584MB'],
    ];
    for (const [bytes, want] of mbCases) {
      assert.equal(await p.eval((v) => mb(v), bytes), want, `mb(${bytes})`);
    }
    await finish(p);
  });

  test('background loop: paused without the focus, let go after half a minute, loaded again with it', async () => {
    const p = await open();
    await ready(p);
    const state = () => p.eval(() => {
      const v = document.querySelector('#art-video');
      return { src: v.getAttribute('src'), paused: v.paused };
    });
    await p.eval(() => { document.hasFocus = () => false; window.dispatchEvent(new Event('blur')); });
    // Whatever starts it meanwhile (a play that waited for its source, autoplay), it stays paused.
    await p.eval(() => document.querySelector('#art-video').play().catch(() => {}));
    assert.equal(await until(p, () => document.querySelector('#art-video').paused, true), true, 'paused again');
    await p.runFor(29000);
    assert.deepEqual(await state(), { src: 'img/grayherald-loop.mp4', paused: true }, 'paused, still loaded');
    await p.runFor(2000);
    assert.deepEqual(await state(), { src: null, paused: true }, 'let go');
    assert.equal(await p.eval(() => document.querySelector('#art-video').hidden), true, 'key art shows');
    await p.eval(() => { document.hasFocus = () => true; window.dispatchEvent(new Event('focus')); });
    assert.equal((await state()).src, 'img/grayherald-loop.mp4', 'loaded again with the focus');
    // Focus back before the half minute: nothing is let go.
    await p.eval(() => { document.hasFocus = () => false; window.dispatchEvent(new Event('blur')); });
    await p.runFor(20000);
    await p.eval(() => { document.hasFocus = () => true; window.dispatchEvent(new Event('focus')); });
    await p.runFor(20000);
    assert.equal((await state()).src, 'img/grayherald-loop.mp4', 'kept after a short blur');
    await finish(p);
  });

  test('background loop: not loaded before the page has the focus (its first screen comes first)', async () => {
    const p = await open({}, { focused: false });
    await ready(p);
    const src = () => p.eval(() => document.querySelector('#art-video').getAttribute('src'));
    assert.equal(await src(), null, 'not loaded without the focus');
    assert.equal(await p.eval(() => getComputedStyle(document.querySelector('#art')).backgroundImage
      .includes('img/grayherald-keyart.jpg')), true, 'key art shows');
    await p.eval(() => { document.hasFocus = () => true; window.dispatchEvent(new Event('focus')); });
    assert.equal(await src(), 'img/grayherald-loop.mp4', 'loaded with the focus');
    await finish(p);
  });

  test('skeleton: language, hidden parts, drag areas and assets', async () => {
    const p = await open();
    await ready(p);
    await until(p, () => [...document.images].every((i) => i.complete), true);
    // The loop video replaces the key art once its first frame is in.
    assert.equal(await until(p, () => !document.querySelector('#art-video').hidden, true), true, 'video shown');
    const view = await p.eval(() => ({
      lang: document.documentElement.lang,
      hidden: ['#acct-menu', '#friends', '#menu', '#prog', '#upd'].map((s) => document.querySelector(s).hidden),
      drag: [...document.querySelectorAll('[data-drag-region]')].map((e) => e.className || e.tagName),
      title: [document.querySelector('#g-title').naturalWidth, document.querySelector('#g-title').naturalHeight],
      thumb: [document.querySelector('.gitem img').naturalWidth, document.querySelector('.gitem img').naturalHeight],
      brand: document.querySelector('.brand img').naturalWidth,
      art: getComputedStyle(document.querySelector('#art')).backgroundImage.includes('img/grayherald-keyart.jpg'),
      video: document.querySelector('#art-video').getAttribute('src'),
      sub: document.querySelector('#g-sub').textContent,
      item: document.querySelector('.gitem').className,
      lver: document.querySelector('#lver').textContent,
      toastRole: document.querySelector('#toast').getAttribute('role'),
    }));
    assert.deepEqual(view, {
      lang: 'ko',
      hidden: [true, false, true, true, true],
      drag: ['titlebar', 'brand', 'SPAN'],
      title: [1100, 257],
      thumb: [480, 270],
      brand: 120,
      art: true,
      video: 'img/grayherald-loop.mp4',
      sub: GAME.subtitle,
      item: 'gitem on',
      lver: 'OMBRAX Launcher v0.4.1',
      toastRole: 'status',
    });
    await finish(p);
  });

  test('title shadow: drawn once under the picture, looking as the drop-shadow filter would', async () => {
    const p = await open();
    await ready(p);
    await until(p, () => document.querySelector('#g-title').complete, true);
    // A still background: no loop, no zoom.
    await p.eval(() => {
      document.querySelector('#art-video').style.display = 'none';
      document.querySelector('#art').style.transition = 'none';
    });
    const clip = await p.eval(() => {
      const r = document.querySelector('#g-title').getBoundingClientRect();
      return { x: r.x - 80, y: r.y - 80, width: r.width + 160, height: r.height + 160 };
    });
    const shot = async () => (await p.page.screenshot({ clip })).toString('base64');
    const style = (canvas, filter) => p.eval(([c, f]) => {
      document.querySelector('#g-title-shadow').style.visibility = c;
      document.querySelector('#g-title').style.filter = f;
    }, [canvas, filter]);
    const drawn = await shot();
    await style('hidden', 'drop-shadow(0 6px 24px rgba(0,0,0,.6))');
    const filtered = await shot();
    await style('hidden', 'none');
    const bare = await shot();
    // Largest difference of any channel, and how many pixels differ by more than 2, around the picture
    // (over it, the browser may resample the picture itself differently under a filter).
    const diff = (a, b) => p.eval(async ([x, y]) => {
      const pixels = async (b64) => {
        const bitmap = await createImageBitmap(new Blob([Uint8Array.from(atob(b64), (ch) => ch.charCodeAt(0))]));
        const c = new OffscreenCanvas(bitmap.width, bitmap.height).getContext('2d');
        c.drawImage(bitmap, 0, 0);
        return c.getImageData(0, 0, bitmap.width, bitmap.height).data;
      };
      const [u, v] = [await pixels(x), await pixels(y)];
      const img = document.querySelector('#g-title');
      const [w, h] = [img.offsetWidth + 160, img.offsetHeight + 160];
      let max = 0;
      let over = 0;
      for (let i = 0; i < u.length; i++) {
        const [px, py] = [(i >> 2) % w, Math.floor((i >> 2) / w)];
        if (px >= 80 && px < w - 80 && py >= 80 && py < h - 80) continue;
        const d = Math.abs(u[i] - v[i]);
        max = Math.max(max, d);
        if (d > 2) over++;
      }
      return { max, over };
    }, [a, b]);
    const same = await diff(drawn, filtered);
    const none = await diff(drawn, bare);
    assert.ok(none.over > 5000, `the shadow is there: ${JSON.stringify(none)}`);
    assert.ok(same.max <= 2 && same.over < 50, `and looks as the filter's: ${JSON.stringify(same)}`);
    await finish(p);
  });

  test('toast: a newer notice replaces the text and restarts the 4.2 s', async () => {
    const p = await open();
    await ready(p);
    await p.eval(() => toast('첫 번째', true));
    assert.deepEqual(await p.eval(toastView), { text: '첫 번째', cls: 'toast show ok' });
    await p.runFor(1000);
    await p.eval(() => toast('<b>두 번째</b>'));
    await p.runFor(4199);
    assert.deepEqual(await p.eval(toastView), { text: '<b>두 번째</b>', cls: 'toast show' });
    await p.runFor(1);
    assert.deepEqual(await p.eval(toastView), { text: '<b>두 번째</b>', cls: 'toast' });
    assert.equal(await p.eval(() => document.querySelector('#toast b')), null);
    await finish(p);
  });

  test('drag areas and window buttons', async () => {
    const p = await open();
    await ready(p);
    const centre = (sel) => p.eval((s) => {
      const r = document.querySelector(s).getBoundingClientRect();
      return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
    }, sel);
    const emptyBar = { x: 640, y: 18 };
    const winCalls = async () => (await names(p)).filter((n) => n.startsWith('win.'));
    const cases = [
      ['brand mark image', () => centre('.brand img'), 'click', []],
      ['brand text', () => centre('.brand span'), 'click', ['win.startDragging']],
      ['empty title bar', async () => emptyBar, 'click', ['win.startDragging']],
      ['account button', () => centre('#acct-btn'), 'click', []],
      ['double press on the title bar', async () => emptyBar, 'dblclick', ['win.startDragging', 'win.toggleMaximize']],
      ['minimise button', () => centre('#w-min'), 'click', ['win.minimize']],
      ['maximise button', () => centre('#w-max'), 'click', ['win.toggleMaximize']],
      ['close button', () => centre('#w-close'), 'click', ['win.hide']],
    ];
    for (const [label, where, how, want] of cases) {
      await p.eval(() => { window.__fake.calls.length = 0; });
      const { x, y } = await where();
      await p.page.mouse[how](x, y);
      assert.deepEqual(await winCalls(), want, label);
    }
    // A drag press keeps its default action from running: no text selection starts on the brand.
    assert.equal(await p.eval(() => String(getSelection())), '');
    await finish(p);
  });
});

describe('game panel', () => {
  test('render table', async () => {
    const cases = [
      ['not installed', { game_status: status('not_installed') },
        { text: '설치', disabled: false, cls: 'play', line: '최신 버전 <b>1.3.0</b>' }],
      ['not installed, patch server offline', { game_status: status('not_installed', { offline: true }) },
        { text: '설치', disabled: true, cls: 'play', line: '패치 서버에 연결할 수 없어요' }],
      ['update', { game_status: status('update') },
        { text: '업데이트', disabled: false, cls: 'play update', line: '새 버전 <b>1.3.0</b> · 지금 <b>1.2.0</b>' }],
      ['update without a local version, escaped', { game_status: status('update', { local_version: '', latest_version: '2.0<i>&' }) },
        { text: '업데이트', disabled: false, cls: 'play update', line: '새 버전 <b>2.0&lt;i&gt;&amp;</b> · 지금 <b>?</b>' }],
      ['busy elsewhere', { game_status: status('busy') },
        { text: '진행 중', disabled: true, cls: 'play', line: '' }],
      ['ready', { game_status: READY },
        { text: '플레이', disabled: false, cls: 'play', line: '버전 <b>1.2.0</b> · 최신' }],
      ['signed out, update', { account_get: { ok: null }, game_status: status('update') },
        { text: '로그인', disabled: false, cls: 'play update', line: '새 버전 <b>1.3.0</b> · 지금 <b>1.2.0</b>' }],
      ['signed out, not installed and offline', { account_get: { ok: null }, game_status: status('not_installed', { offline: true }) },
        { text: '설치', disabled: true, cls: 'play', line: '패치 서버에 연결할 수 없어요' }],
      ['account service unreachable, ready', { account_get: { err: '계정 서버에 연결할 수 없어요' }, game_status: READY },
        { text: '플레이', disabled: false, cls: 'play', line: '버전 <b>1.2.0</b> · 최신' }],
      ['status query failed', { game_status: { err: '패치 서버에 연결할 수 없어요' } },
        { text: '확인 중', disabled: true, cls: 'play', line: '' }],
    ];
    for (const [label, overrides, want] of cases) {
      const p = await open(overrides);
      await until(p, () => document.querySelector('#acct-btn').textContent !== '계정 확인 중', true);
      const got = await until(p, playView, want);
      assert.deepEqual(got, want, label);
      await finish(p);
    }
  });

  test('ready while the patch server is offline shows the reason mark and plays', async () => {
    const reason = '연결 실패 <x> "y"';
    const p = await open({ game_status: status('ready', { offline: true, latest_version: null, offline_reason: reason }) });
    await ready(p);
    const view = await p.eval(() => {
      const mark = document.querySelector('#state .why');
      const why = document.querySelector('#why-text');
      return { text: document.querySelector('#state').innerText, tip: mark.title, why: why.textContent, whyShown: !why.hidden, play: document.querySelector('#play').textContent };
    });
    assert.deepEqual(view, { text: '버전 1.2.0 · 패치 서버 연결 안 됨 (설치된 버전으로 실행) ⓘ', tip: reason, why: reason, whyShown: false, play: '플레이' });
    // The reason is also a button's to show: the keyboard reaches it.
    await p.page.click('#state .why');
    assert.equal(await p.eval(() => document.querySelector('#why-text').hidden), false);
    await p.page.click('#play');
    await until(p, () => window.__fake.count('launch_game'), 1);
    assert.deepEqual(await p.calls('launch_game'), [{ name: 'launch_game', args: { id: 'duskmarch' } }]);
    await finish(p);
  });

  test('account offline at start: the button reads 오프라인 and still starts a sign-in', async () => {
    const p = await open({ account_get: { err: '계정 서버 오류 (503)' } });
    await ready(p);
    assert.deepEqual(await p.eval(() => [document.querySelector('#acct-btn').textContent, document.querySelector('#acct-btn').className]),
      ['오프라인', 'acct-btn out']);
    await p.page.click('#acct-btn');
    await until(p, () => window.__fake.count('account_login'), 1);
    assert.deepEqual(await p.eval(toastView), { text: '브라우저에서 로그인하면 자동으로 돌아와요', cls: 'toast show ok' });
    await finish(p);
  });

  test('account service unreachable: play starts the installed game without a sign-in', async () => {
    const p = await open({ account_get: { err: '계정 서버에 연결할 수 없어요' }, game_status: READY });
    await ready(p);
    assert.equal(await p.eval(() => document.querySelector('#play').textContent), '플레이');
    await p.page.click('#play');
    await until(p, () => window.__fake.count('launch_game'), 1);
    assert.equal((await names(p)).includes('account_login'), false);
    await finish(p);
  });

  test('install progress for a 3.5 GiB download, then play', async () => {
    const total = 3584 * MiB;
    const speedBytes = Math.round(25.3 * MiB);
    const p = await open({ game_status: { seq: [status('update'), status('update')] }, install_game: { hold: true } });
    await ready(p);
    await p.page.click('#play');
    await until(p, () => window.__fake.count('install_game'), 1);
    const progress = () => ({
      play: document.querySelector('#play').textContent,
      disabled: document.querySelector('#play').disabled,
      shown: !document.querySelector('#prog').hidden,
      width: Math.round(parseFloat(document.querySelector('#prog-fill').style.width) * 100) / 100,
      label: document.querySelector('#prog-label').textContent,
      num: document.querySelector('#prog-num').textContent,
    });
    const steps = [
      ['check', 0, { id: 'duskmarch', phase: 'check', done: 50, total: 200, files_done: 0, files_total: 0 },
        { play: '업데이트 중', disabled: true, shown: true, width: 25, label: '파일 확인 중', num: '' }],
      ['first download sample within 800 ms: no speed yet', 500,
        { id: 'duskmarch', phase: 'download', done: 512 * MiB, total, files_done: 3, files_total: 40 },
        { play: '업데이트 중', disabled: true, shown: true, width: r2((512 / 3584) * 100), label: '받는 중 3/40', num: '512MB / 3584MB · 14%' }],
      ['another game is ignored', 0,
        { id: 'other', phase: 'download', done: 1, total: 2, files_done: 1, files_total: 2 },
        { play: '업데이트 중', disabled: true, shown: true, width: r2((512 / 3584) * 100), label: '받는 중 3/40', num: '512MB / 3584MB · 14%' }],
      ['sample after 1 s measures the speed', 500,
        { id: 'duskmarch', phase: 'download', done: 1200 * MiB - speedBytes, total, files_done: 10, files_total: 40 },
        { play: '업데이트 중', disabled: true, shown: true, width: r2(((1200 * MiB - speedBytes) / total) * 100), label: '받는 중 10/40', num: '1175MB / 3584MB · 1175MB/s · 3초 남음 · 33%' }],
      ['half a second later the speed is kept', 500,
        { id: 'duskmarch', phase: 'download', done: 1190 * MiB, total, files_done: 11, files_total: 40 },
        { play: '업데이트 중', disabled: true, shown: true, width: r2((1190 / 3584) * 100), label: '받는 중 11/40', num: '1190MB / 3584MB · 1175MB/s · 3초 남음 · 33%' }],
      ['a full second after the last sample', 500,
        { id: 'duskmarch', phase: 'download', done: 1200 * MiB, total, files_done: 12, files_total: 40 },
        { play: '업데이트 중', disabled: true, shown: true, width: r2((1200 / 3584) * 100), label: '받는 중 12/40', num: '1200MB / 3584MB · 25.3MB/s · 2분 남음 · 33%' }],
      ['download of unknown size', 0,
        { id: 'duskmarch', phase: 'download', done: 0, total: 0, files_done: 0, files_total: 0 },
        { play: '업데이트 중', disabled: true, shown: true, width: 100, label: '받는 중 0/0', num: '0.0MB / 0.0MB · 25.3MB/s · 100%' }],
      ['apply', 0, { id: 'duskmarch', phase: 'apply', done: 0, total: 0, files_done: 40, files_total: 40 },
        { play: '업데이트 중', disabled: true, shown: true, width: 100, label: '적용 중', num: '' }],
    ];
    for (const [label, wait, payload, want] of steps) {
      await p.runFor(wait);
      await p.emit('game-progress', payload);
      assert.deepEqual(await p.eval(progress), want, label);
    }
    // The 5-minute refresh stays quiet while the job runs.
    const before = await p.count('game_status');
    await p.runFor(300000);
    assert.equal(await p.count('game_status'), before);

    await p.setAnswer('game_status', READY);
    await p.settle('install_game', { ok: null });
    await until(p, () => window.__fake.count('launch_game'), 1);
    assert.deepEqual(await until(p, progress, {
      play: '실행 중', disabled: true, shown: false, width: 100, label: '적용 중', num: '',
    }), {
      play: '실행 중', disabled: true, shown: false, width: 100, label: '적용 중', num: '',
    });
    await finish(p);
  });

  test('the size of an install, a pause beside the bar and "계속" afterwards', async () => {
    const plan = { version: '1.2.0', download: 1200 * MiB, free: 300 * MiB };
    const p = await open({ game_status: status('not_installed'), install_plan: { ok: plan }, install_game: { hold: true } });
    await ready(p);
    const line = () => ({ shown: !document.querySelector('#plan').hidden, text: document.querySelector('#plan').textContent });
    assert.deepEqual(await until(p, line, { shown: true, text: '저장 공간이 부족해요: 1200MB 필요, 300MB 남음' }),
      { shown: true, text: '저장 공간이 부족해요: 1200MB 필요, 300MB 남음' });
    await p.setAnswer('install_plan', { ok: { ...plan, free: 5000 * MiB } });
    await p.runFor(300000);
    assert.deepEqual(await until(p, line, { shown: true, text: '받을 크기 1200MB · 남은 공간 5000MB' }),
      { shown: true, text: '받을 크기 1200MB · 남은 공간 5000MB' });

    await p.page.click('#play');
    await until(p, () => window.__fake.count('install_game'), 1);
    assert.deepEqual(await p.eval(line), { shown: false, text: '받을 크기 1200MB · 남은 공간 5000MB' });
    // The bar never goes back within a phase, nor does the speed turn negative.
    const numbers = () => document.querySelector('#prog-num').textContent;
    await p.emit('game-progress', { id: 'duskmarch', phase: 'download', done: 600 * MiB, total: 1200 * MiB, files_done: 1, files_total: 2 });
    await p.runFor(1000);
    await p.emit('game-progress', { id: 'duskmarch', phase: 'download', done: 500 * MiB, total: 1200 * MiB, files_done: 1, files_total: 2 });
    assert.equal(await p.eval(numbers), '600MB / 1200MB · 600MB/s · 1초 남음 · 50%');
    await p.page.click('#prog-pause');
    await until(p, () => window.__fake.count('cancel_game'), 1);
    assert.deepEqual((await p.calls('cancel_game'))[0].args, { id: 'duskmarch' });
    await p.settle('install_game', { err: 'cancelled' });
    await until(p, () => document.querySelector('#play').textContent, '계속');
    assert.equal(await p.eval(() => document.querySelector('#prog').hidden), true);
    assert.equal(await p.eval(() => document.querySelector('#toast-msg').textContent), '');
    // "계속" starts the install again.
    await p.page.click('#play');
    await until(p, () => window.__fake.count('install_game'), 2);
    assert.equal(await p.text('#play'), '설치 중');
    await p.settle('install_game', { ok: null });
    await finish(p);
  });

  test('play flows', async () => {
    const SIGNED_OUT = { account_get: { ok: null } };
    const NOT_INSTALLED_THEN_READY = { game_status: { seq: [status('not_installed'), READY] } };
    const cases = [
      {
        label: 'signed out: sign in, then install and play after "account"',
        overrides: { ...SIGNED_OUT, ...NOT_INSTALLED_THEN_READY },
        run: async (p) => {
          await p.page.click('#play');
          await until(p, () => window.__fake.count('account_login'), 1);
          assert.equal(await p.count('install_game'), 0);
          await p.emit('account', { displayId: 'Mina#7', email: 'm@example.com' });
          await until(p, () => window.__fake.count('launch_game'), 1);
          assert.equal(await p.text('#acct-btn'), 'Mina#7');
        },
        want: ['account_login', 'install_game', 'game_status', 'launch_game'],
      },
      {
        label: 'signed out: "account-error" drops the pending play',
        overrides: { ...SIGNED_OUT, ...NOT_INSTALLED_THEN_READY },
        run: async (p) => {
          await p.page.click('#play');
          await until(p, () => window.__fake.count('account_login'), 1);
          await p.emit('account-error', '런처에서 시작한 로그인이 아니에요. 다시 로그인해 주세요');
          assert.deepEqual(await p.eval(toastView),
            { text: '런처에서 시작한 로그인이 아니에요. 다시 로그인해 주세요', cls: 'toast show' });
          await p.emit('account', { name: '미나' });
          await until(p, () => document.querySelector('#toast-msg').textContent, '미나 계정으로 로그인했어요');
        },
        want: ['account_login'],
      },
      {
        label: '"game_running": the user agrees, the game is stopped and the update runs again',
        overrides: {
          game_status: { seq: [status('update'), status('update'), READY] },
          install_game: { seq: [{ err: 'game_running' }, { ok: null }] },
          confirm: true,
        },
        run: async (p) => {
          await p.page.click('#play');
          await until(p, () => window.__fake.count('launch_game'), 1);
          assert.deepEqual(p.dialogs, [{
            type: 'confirm',
            message: 'GRAY HERALD이(가) 켜져 있어서 업데이트할 수 없어요.\n게임을 끄고 업데이트할까요?',
          }]);
        },
        want: ['install_game', 'kill_game', 'game_status', 'install_game', 'game_status', 'launch_game', 'game_status'],
      },
      {
        label: '"game_running": the user declines',
        overrides: { game_status: status('update'), install_game: { err: 'game_running' }, confirm: false },
        run: async (p) => {
          await p.page.click('#play');
          await until(p, () => document.querySelector('#toast-msg').textContent, '게임을 끈 뒤 다시 눌러 주세요');
          assert.equal(await p.eval(() => document.querySelector('#prog').hidden), true);
        },
        want: ['install_game', 'game_status'],
      },
      {
        label: 'install fails with a message',
        overrides: { game_status: status('not_installed'), install_game: { err: '디스크 공간이 모자라요' } },
        run: async (p) => {
          await p.page.click('#play');
          await until(p, () => document.querySelector('#toast-msg').textContent, '디스크 공간이 모자라요');
        },
        want: ['install_game', 'game_status'],
      },
      {
        label: '"login_required" from launch signs out and starts a sign-in that plays afterwards',
        overrides: { game_status: READY, launch_game: { seq: [{ err: 'login_required' }, { ok: null }] } },
        run: async (p) => {
          await p.page.click('#play');
          await until(p, () => window.__fake.count('account_login'), 1);
          // The start ended signed out, so the play button asks to sign in as well.
          await until(p, () => document.querySelector('#play').textContent, '로그인');
          assert.deepEqual(await p.eval(() => [document.querySelector('#acct-btn').textContent, document.querySelector('#play').textContent]),
            ['로그인', '로그인']);
          await p.emit('account', ME);
          await until(p, () => window.__fake.count('launch_game'), 2);
        },
        want: ['launch_game', 'account_login', 'launch_game'],
      },
      {
        label: 'a slow start (Wine preparing a Windows game) shows 시작 중 on a disabled button until it ends',
        overrides: { game_status: READY, launch_game: { hold: true } },
        run: async (p) => {
          await p.page.click('#play');
          await until(p, () => window.__fake.count('launch_game'), 1);
          const view = () => [document.querySelector('#play').textContent, document.querySelector('#play').disabled];
          assert.deepEqual(await p.eval(view), ['시작 중', true]);
          await p.page.click('#play', { force: true });
          await p.settle('launch_game', { ok: null });
          // Started: the button says so until the game has ended (not "플레이" for a second copy).
          await until(p, () => document.querySelector('#play').textContent, '실행 중');
          assert.deepEqual(await p.eval(view), ['실행 중', true]);
        },
        want: ['launch_game'],
      },
      {
        label: 'launch fails with a message',
        overrides: { game_status: READY, launch_game: { err: '게임을 켤 수 없어요: 권한 없음' } },
        run: async (p) => {
          await p.page.click('#play');
          // A Korean detail is shown with its sentence (an English one goes behind "자세히").
          await until(p, () => document.querySelector('#toast-msg').textContent, '게임을 켤 수 없어요: 권한 없음');
        },
        want: ['launch_game'],
      },
    ];
    for (const { label, overrides, run, want } of cases) {
      const { confirm = true, ...table } = overrides;
      const p = await open(table);
      await p.answerDialogs(confirm);
      await ready(p);
      await until(p, () => document.querySelector('#acct-btn').textContent !== '계정 확인 중', true);
      await p.eval(() => { window.__fake.calls.length = 0; });
      await run(p);
      await p.runFor(100);
      const flow = (await names(p)).filter((n) => n !== 'friends_get' && n !== 'is_game_running');
      assert.deepEqual(flow, want, label);
      await finish(p);
    }
  });

  test('play-request', async () => {
    const cases = [
      ['signed in, ready: plays', { game_status: READY }, 'duskmarch', ['game_status', 'launch_game']],
      ['signed in, not installed: installs', { game_status: status('not_installed') }, 'duskmarch',
        ['game_status', 'install_game', 'game_status']],
      ['signed out: starts a sign-in', { account_get: { ok: null }, game_status: READY }, 'duskmarch',
        ['game_status', 'account_login']],
      ['unknown game: nothing runs', { game_status: READY }, 'nope', []],
    ];
    for (const [label, overrides, id, want] of cases) {
      const p = await open(overrides);
      await ready(p);
      await until(p, () => document.querySelector('#acct-btn').textContent !== '계정 확인 중', true);
      await p.eval(() => { window.__fake.calls.length = 0; });
      await p.emit('play-request', id);
      await p.runFor(100);
      await until(p, (n) => window.__fake.calls.length >= n, true, want.length);
      await p.runFor(100);
      assert.deepEqual((await names(p)).filter((n) => n !== 'friends_get' && n !== 'is_game_running'), want, label);
      await finish(p);
    }
  });

  test('play-request while this page installs does nothing more', async () => {
    const p = await open({ game_status: status('not_installed'), install_game: { hold: true } });
    await ready(p);
    await p.page.click('#play');
    await until(p, () => window.__fake.count('install_game'), 1);
    await p.emit('play-request', 'duskmarch');
    await p.runFor(1000);
    await until(p, () => window.__fake.count('game_status'), 2);
    assert.equal(await p.count('install_game'), 1);
    assert.equal(await p.count('launch_game'), 0);
    assert.equal(await p.text('#play'), '설치 중');
    await finish(p);
  });

  test('play-request before the game list has loaded waits once', async () => {
    const p = await open({ list_games: { hold: true }, game_status: READY });
    await until(p, () => window.__fake.count('list_games'), 1);
    await p.emit('play-request', 'duskmarch');
    await p.settle('list_games', { ok: [GAME] });
    await p.runFor(800);
    await until(p, () => window.__fake.count('launch_game'), 1);
    await finish(p);
  });

  test('more menu: repair, folder and uninstall', async () => {
    const cases = [
      ['repair succeeds', { repair_game: { ok: null } }, 'repair', true,
        { calls: ['repair_game', 'game_status'], toast: { text: '검사·복구를 마쳤어요', cls: 'toast show ok' }, dialogs: [] }],
      ['repair refused by a running game', { repair_game: { err: 'game_running' } }, 'repair', true,
        { calls: ['repair_game', 'game_status'], toast: { text: '게임을 끈 뒤 다시 눌러 주세요', cls: 'toast show' }, dialogs: [] }],
      ['folder fails', { open_install_folder: { err: '모르는 게임: duskmarch' } }, 'folder', true,
        { calls: ['open_install_folder'], toast: { text: '모르는 게임: duskmarch', cls: 'toast show' }, dialogs: [] }],
      ['uninstall declined', {}, 'uninstall', false,
        { calls: [], toast: { text: '', cls: 'toast' }, dialogs: ['GRAY HERALD을(를) 삭제할까요?'] }],
      ['uninstall confirmed', {}, 'uninstall', true,
        { calls: ['uninstall_game', 'game_status'], toast: { text: '삭제했어요', cls: 'toast show ok' }, dialogs: ['GRAY HERALD을(를) 삭제할까요?'] }],
      ['uninstall fails', { uninstall_game: { err: '설치·업데이트 중에는 지울 수 없어요' } }, 'uninstall', true,
        { calls: ['uninstall_game', 'game_status'], toast: { text: '설치·업데이트 중에는 지울 수 없어요', cls: 'toast show' }, dialogs: ['GRAY HERALD을(를) 삭제할까요?'] }],
    ];
    for (const [label, overrides, action, agree, want] of cases) {
      const p = await open(overrides);
      await p.answerDialogs(agree);
      await ready(p);
      await p.eval(() => { window.__fake.calls.length = 0; });
      await p.page.click('#more');
      assert.equal(await p.eval(() => document.querySelector('#menu').hidden), false, label);
      await p.page.click(`#menu [data-act="${action}"]`);
      await p.runFor(50);
      await until(p, (n) => window.__fake.calls.filter((c) => c.name !== 'friends_get' && c.name !== 'is_game_running').length, want.calls.length, want.calls.length);
      const got = {
        calls: (await names(p)).filter((n) => n !== 'friends_get' && n !== 'is_game_running'),
        toast: await p.eval(toastView),
        dialogs: p.dialogs.map((d) => d.message),
      };
      assert.deepEqual(got, want, label);
      assert.equal(await p.eval(() => document.querySelector('#menu').hidden), true, label + ': menu closes');
      await finish(p);
    }
  });

  test('repair shows 검사 중 while it runs', async () => {
    const p = await open({ repair_game: { hold: true } });
    await ready(p);
    await p.page.click('#more');
    await p.page.click('#menu [data-act="repair"]');
    await until(p, () => window.__fake.count('repair_game'), 1);
    assert.deepEqual(await p.eval(() => [document.querySelector('#play').textContent, document.querySelector('#play').disabled, document.querySelector('#prog').hidden]),
      ['검사 중', true, false]);
    await p.settle('repair_game', { ok: null });
    await until(p, () => document.querySelector('#play').textContent, '플레이');
    await finish(p);
  });
});

describe('account and friends', () => {
  const FRIENDS = {
    friends: [
      { id: 1, displayId: 'On#1', state: 'online' },
      { id: 2, displayId: 'Match#2', state: 'in_match' },
      { id: 3, displayId: 'Off#3', state: 'offline' },
      { id: 4, displayId: 'Seek#4', state: 'searching' },
    ],
    incoming: [{ id: 5, displayId: 'Asks#5' }],
    outgoing: [{ id: 6, displayId: 'Waits#6' }],
  };
  const friendsView = () => ({
    head: document.querySelector('.f-head').textContent,
    incoming: [...document.querySelectorAll('#f-in > *')].map((e) => e.textContent),
    list: [...document.querySelectorAll('#f-list > *')].map((e) => e.textContent),
    dots: [...document.querySelectorAll('#f-list .dot')].map((e) => e.className),
    off: [...document.querySelectorAll('#f-list .f-row.off')].map((e) => e.querySelector('.nm').firstChild.textContent),
  });

  test('friends list: order by presence, count, requests', async () => {
    const cases = [
      ['four presences', FRIENDS, {
        head: '친구 3/4',
        incoming: ['받은 요청', 'Asks#5수락거절'],
        list: ['On#1온라인×', 'Seek#4매칭 중×', 'Match#2경기 중×', 'Off#3오프라인×', '보낸 요청', 'Waits#6취소'],
        dots: ['dot online', 'dot searching', 'dot in_match', 'dot offline', 'dot '],
        off: ['Off#3'],
      }],
      ['equal ranks keep the server order; unknown states last', {
        friends: [
          { id: 1, displayId: 'Z#1', state: 'mystery' },
          { id: 2, displayId: 'B#2', state: 'online' },
          { id: 3, displayId: 'C#3', state: 'offline' },
          { id: 4, displayId: 'A#4', state: 'online' },
        ],
      }, {
        head: '친구 3/4',
        incoming: [],
        list: ['B#2온라인×', 'A#4온라인×', 'C#3오프라인×', 'Z#1×'],
        dots: ['dot online', 'dot online', 'dot offline', 'dot mystery'],
        off: ['C#3'],
      }],
      ['nobody yet', { friends: [] }, {
        head: '친구 0/0', incoming: [], list: ['친구의 이름#태그를 위에 넣어 추가해요'], dots: [], off: [],
      }],
    ];
    for (const [label, answer, want] of cases) {
      const p = await open({ friends_get: { ok: answer } });
      await ready(p);
      const got = await until(p, friendsView, want);
      assert.deepEqual(got, want, label);
      await finish(p);
    }
  });

  test('friend buttons', async () => {
    const cases = [
      ['accept', '#f-in .f-row button.ok', true, { action: 'accept', body: { id: 5 } }, '친구가 됐어요', []],
      ['decline', '#f-in .f-row button:not(.ok)', true, { action: 'remove', body: { id: 5 } }, '', []],
      ['remove a friend, confirmed', '#f-list .f-row:first-of-type button', true, { action: 'remove', body: { id: 1 } }, '',
        ['On#1 님을 친구에서 삭제할까요?']],
      ['remove a friend, declined', '#f-list .f-row:first-of-type button', false, null, '',
        ['On#1 님을 친구에서 삭제할까요?']],
      ['cancel an outgoing request', '#f-list .f-row:last-child button', true, { action: 'remove', body: { id: 6 } }, '', []],
    ];
    for (const [label, selector, agree, wantArgs, wantMsg, wantDialogs] of cases) {
      const p = await open({ friends_get: { ok: FRIENDS } });
      await p.answerDialogs(agree);
      await ready(p);
      await until(p, () => document.querySelectorAll('#f-list .f-row').length, 5);
      const loadsBefore = await p.count('friends_get');
      await p.page.click(selector);
      await p.runFor(10);
      if (wantArgs) await until(p, (n) => window.__fake.count('friends_get') > n, true, loadsBefore);
      const got = {
        actions: (await p.calls('friend_action')).map((c) => c.args),
        msg: await p.text('#f-msg'),
        dialogs: p.dialogs.map((d) => d.message),
      };
      assert.deepEqual(got, { actions: wantArgs ? [wantArgs] : [], msg: wantMsg, dialogs: wantDialogs }, label);
      await finish(p);
    }
  });

  test('add form', async () => {
    const p0 = await open();
    await ready(p0);
    assert.deepEqual(await p0.eval(() => {
      const i = document.querySelector('#f-input');
      return [i.maxLength, i.placeholder, i.autocomplete];
    }), [40, '이름#태그', 'off']);
    await finish(p0);

    const cases = [
      ['a name#tag is sent trimmed', '  Kim#1234 ', { ok: {} }, { displayId: 'Kim#1234' }, '친구 요청을 보냈어요', ''],
      ['no "#": nothing is sent', 'Kim', { ok: {} }, null, '이름#태그 형식으로 넣어 주세요', 'Kim'],
      ['unknown name', 'Who#0000', { err: 'not_found' }, { displayId: 'Who#0000' }, '그 이름#태그를 찾을 수 없어요', ''],
      ['refused format', '#', { err: 'format' }, { displayId: '#' }, '이름#태그 형식으로 넣어 주세요', ''],
      ['other error in words with what to do', 'Kim#1', { err: '계정 서버에 연결할 수 없어요' }, { displayId: 'Kim#1' },
        '계정 서버에 연결할 수 없어요. 인터넷 연결을 확인한 뒤 다시 해 주세요', ''],
    ];
    for (const [label, typed, answer, wantBody, wantMsg, wantInput] of cases) {
      const p = await open({ friend_action: answer });
      await ready(p);
      await p.page.fill('#f-input', typed);
      await p.page.press('#f-input', 'Enter');
      await until(p, () => document.querySelector('#f-msg').textContent, wantMsg);
      await until(p, () => document.querySelector('#f-input').value, wantInput);
      const got = {
        sent: (await p.calls('friend_action')).map((c) => c.args),
        msg: await p.text('#f-msg'),
        input: await p.eval(() => document.querySelector('#f-input').value),
        url: p.page.url().endsWith('/index.html'),
      };
      assert.deepEqual(got, {
        sent: wantBody ? [{ action: 'request', body: wantBody }] : [], msg: wantMsg, input: wantInput, url: true,
      }, label);
      await p.runFor(5000);
      assert.equal(await p.text('#f-msg'), '', label + ': message clears after 5 s');
      await finish(p);
    }
  });

  test('a request on its way is sent once, however often Enter is pressed', async () => {
    const p = await open({ friend_action: { hold: true } });
    await ready(p);
    await p.page.fill('#f-input', 'Kim#1');
    await p.page.press('#f-input', 'Enter');
    await until(p, () => window.__fake.count('friend_action'), 1);
    await p.page.press('#f-input', 'Enter');
    await p.runFor(100);
    await p.settle('friend_action', { ok: {} });
    await until(p, () => document.querySelector('#f-msg').textContent, '친구 요청을 보냈어요');
    assert.equal(await p.count('friend_action'), 1);
    assert.equal(await p.eval(() => document.querySelector('#f-input').value), '');
    await finish(p);
  });

  test('a second message keeps its full 5 seconds', async () => {
    const p = await open();
    await ready(p);
    await p.page.fill('#f-input', 'NoTag');
    await p.page.press('#f-input', 'Enter');
    await p.runFor(3000);
    await p.page.fill('#f-input', 'Kim#1');
    await p.page.press('#f-input', 'Enter');
    await until(p, () => document.querySelector('#f-msg').textContent, '친구 요청을 보냈어요');
    await p.runFor(2000); // the first message's timer fires here
    assert.equal(await p.text('#f-msg'), '친구 요청을 보냈어요');
    await p.runFor(2999);
    assert.equal(await p.text('#f-msg'), '친구 요청을 보냈어요');
    await p.runFor(1);
    assert.equal(await p.text('#f-msg'), '');
    await finish(p);
  });

  test('15-second poll asks nothing while the document is hidden', async () => {
    const p = await open();
    await ready(p);
    const polls = () => p.count('friends_get');
    const start = await polls();
    await p.runFor(15000);
    assert.equal(await polls(), start + 1);
    await p.eval(() => Object.defineProperty(document, 'hidden', { configurable: true, get: () => true }));
    await p.runFor(45000);
    assert.equal(await polls(), start + 1);
    await p.eval(() => Object.defineProperty(document, 'hidden', { configurable: true, get: () => false }));
    await p.runFor(15000);
    assert.equal(await polls(), start + 2);
    await finish(p);
  });

  test('signed out: friends hidden and never polled; "login_required" from the list signs out', async () => {
    const p = await open({ account_get: { ok: null } });
    await ready(p);
    await p.runFor(30000);
    assert.equal(await p.count('friends_get'), 0);
    assert.equal(await p.eval(() => document.querySelector('#friends').hidden), true);
    await p.setAnswer('friends_get', { err: 'login_required' });
    await p.emit('account', ME);
    const view = () => ({
      btn: document.querySelector('#acct-btn').textContent,
      cls: document.querySelector('#acct-btn').className,
      friends: document.querySelector('#friends').hidden,
      play: document.querySelector('#play').textContent,
    });
    assert.deepEqual(await until(p, view, { btn: '로그인', cls: 'acct-btn out', friends: true, play: '로그인' }),
      { btn: '로그인', cls: 'acct-btn out', friends: true, play: '로그인' });
    await finish(p);
  });

  test('account menu and logout', async () => {
    const p = await open();
    await ready(p);
    await until(p, () => document.querySelector('#acct-btn').textContent, ME.displayId);
    await p.page.click('#acct-btn');
    assert.deepEqual(await p.eval(() => [document.querySelector('#acct-menu').hidden, document.querySelector('#acct-mail').textContent]),
      [false, ME.email]);
    await p.page.mouse.click(640, 400); // anywhere else closes it
    assert.equal(await p.eval(() => document.querySelector('#acct-menu').hidden), true);
    await p.page.click('#acct-btn');
    await p.page.click('#acct-menu [data-act="logout"]');
    await until(p, () => document.querySelector('#acct-btn').textContent, '로그인');
    assert.deepEqual(await p.eval(() => [
      document.querySelector('#acct-menu').hidden, document.querySelector('#friends').hidden, document.querySelector('#play').textContent,
    ]), [true, true, '로그인']);
    assert.equal(await p.count('account_logout'), 1);
    assert.equal(await p.count('account_login'), 0);
    await finish(p);
  });

  test('server text is shown literally everywhere', async () => {
    const evil = '<img src=x onerror=alert(1)>';
    const p = await open({
      account_get: { ok: { displayId: evil, email: evil } },
      list_games: { ok: [{ id: 'duskmarch', name: evil, subtitle: evil }] },
      friends_get: { ok: { friends: [{ id: 1, displayId: evil, state: evil }], incoming: [{ id: 2, displayId: evil }] } },
      game_status: status('update', { local_version: evil, latest_version: evil }),
      install_game: { err: evil },
    });
    await ready(p);
    await until(p, () => document.querySelectorAll('.f-row').length, 2);
    await p.page.click('#play');
    await until(p, () => document.querySelector('#toast-msg').textContent, evil);
    const view = await p.eval(() => ({
      images: [...document.querySelectorAll('img')].map((i) => i.getAttribute('src')).filter((s) => s === 'x'),
      friend: document.querySelector('#f-list .nm').textContent,
      asks: document.querySelector('#f-in .nm').textContent,
      acct: document.querySelector('#acct-btn').textContent,
      game: document.querySelector('.gitem b').textContent,
      sub: document.querySelector('#g-sub').textContent,
      line: document.querySelector('#state').textContent,
    }));
    assert.deepEqual(view, {
      images: [], friend: evil, asks: evil, acct: evil, game: evil, sub: evil,
      line: `새 버전 ${evil} · 지금 ${evil}`,
    });
    assert.deepEqual(p.dialogs, []);
    await finish(p);
  });
});

describe('launcher update overlay', () => {
  test('events drive the overlay', async () => {
    const p = await open();
    await ready(p);
    const view = () => ({
      shown: !document.querySelector('#upd').hidden,
      text: document.querySelector('#upd-text').textContent,
      width: document.querySelector('#upd-fill').style.width,
    });
    const steps = [
      ['progress before the offer moves the hidden bar', 'launcher-update-progress', [50, 200],
        { shown: false, text: '곧 다시 켜져요', width: '25%' }],
      ['offer', 'launcher-update', '0.5.0', { shown: true, text: 'v0.5.0 받는 중 · 곧 다시 켜져요', width: '25%' }],
      ['known total', 'launcher-update-progress', [150, 200], { shown: true, text: 'v0.5.0 받는 중 · 곧 다시 켜져요', width: '75%' }],
      ['unknown total leaves the bar', 'launcher-update-progress', [190, 0], { shown: true, text: 'v0.5.0 받는 중 · 곧 다시 켜져요', width: '75%' }],
    ];
    await p.page.click('#acct-btn'); // an open menu must not stay above the overlay
    for (const [label, event, payload, want] of steps) {
      await p.emit(event, payload);
      assert.deepEqual(await p.eval(view), want, label);
    }
    assert.equal(await p.eval(() => document.querySelector('#acct-menu').hidden), true);
    // The overlay covers the title bar: a press on the close button lands on the overlay.
    await p.page.mouse.click(1257, 18);
    assert.equal(await p.count('win.hide'), 0);
    // Nor can the keyboard reach what lies under it.
    await p.page.focus('#play');
    await p.page.keyboard.press('Enter');
    await p.runFor(100);
    assert.equal(await p.count('launch_game'), 0);

    await p.emit('launcher-update-failed', null);
    assert.equal((await p.eval(view)).shown, false);
    await p.page.focus('#play');
    await p.page.keyboard.press('Enter');
    await until(p, () => window.__fake.count('launch_game'), 1);
    assert.deepEqual(await p.eval(toastView),
      { text: '런처 업데이트에 실패했어요. 다음에 켤 때 다시 시도해요', cls: 'toast show' });
    await finish(p);
  });
});

describe('launcher update overlay after a reload', () => {
  test('a page loaded while an update downloads covers itself again', async () => {
    const p = await open({ launcher_update_status: { ok: { version: '0.5.0', received: 50, total: 200 } } });
    const view = () => ({
      shown: !document.querySelector('#upd').hidden,
      text: document.querySelector('#upd-text').textContent,
      width: document.querySelector('#upd-fill').style.width,
    });
    assert.deepEqual(await until(p, view, { shown: true, text: 'v0.5.0 받는 중 · 곧 다시 켜져요', width: '25%' }),
      { shown: true, text: 'v0.5.0 받는 중 · 곧 다시 켜져요', width: '25%' });
    await p.emit('launcher-update-failed', null);
    assert.equal((await p.eval(view)).shown, false);
    await finish(p);
  });
});

describe('large and hostile data', () => {
  const STATES = ['online', 'offline', 'in_match', 'searching', 'offline'];
  const RANK = { online: 0, searching: 1, in_match: 2, offline: 3 };
  const big = (n) => ({
    friends: Array.from({ length: n }, (_, i) => ({ id: i + 1, displayId: `Friend${i + 1}#${1000 + i}`, state: STATES[i % 5] })),
    incoming: [{ id: 90001, displayId: 'Asks#1' }],
    outgoing: [{ id: 90002, displayId: 'Waits#2' }],
  });
  const rowNames = () => [...document.querySelectorAll('#f-list .f-row .nm')].map((e) => e.firstChild.textContent);
  const expectedNames = (doc) => doc.friends.slice().sort((a, b) => (RANK[a.state] ?? 4) - (RANK[b.state] ?? 4))
    .map((f) => f.displayId).concat(doc.outgoing.map((r) => r.displayId));

  // Records every friend row that a redraw adds, removes, moves or changes inside.
  const watchRows = () => {
    const touched = new Set();
    let records = 0;
    const rowOf = (n) => (n.nodeType === Node.ELEMENT_NODE ? n : n.parentElement)?.closest('.f-row');
    window.__watch = { touched, records: () => records };
    new MutationObserver((list) => {
      for (const m of list) {
        records++;
        const inside = rowOf(m.target);
        if (inside) touched.add(inside);
        for (const n of [...m.addedNodes, ...m.removedNodes]) if (n.classList?.contains('f-row')) touched.add(n);
      }
    }).observe(document.querySelector('#friends'), { subtree: true, childList: true, attributes: true, characterData: true });
  };
  const touchedNames = () => [...window.__watch.touched].map((r) => r.querySelector('.nm').firstChild.textContent).sort();
  // A redraw through the page's own loader up to a fresh layout, on the real clock the harness keeps
  // (the page's own clocks are faked).
  const timedReload = async () => {
    const t0 = window.__realNow();
    await loadFriends();
    void document.querySelector('#friends').getBoundingClientRect().height;
    return window.__realNow() - t0;
  };

  test('5,000 friends: a poll touches only the rows that changed', async (t) => {
    const first = big(5000);
    const p = await open({ friends_get: { ok: first } });
    await ready(p);
    assert.equal(await until(p, () => document.querySelectorAll('#f-list .f-row').length, 5001, null, 60000), 5001);
    assert.deepEqual(await p.eval(rowNames), expectedNames(first));

    const next = structuredClone(first);
    next.friends[0].state = 'offline'; // moves from the top to the offline block
    next.friends[1].displayId = 'Renamed#2';
    next.friends.splice(2, 1);
    next.friends.push({ id: 7777, displayId: 'New#1', state: 'online' });
    next.friends.push({ id: 90001, displayId: 'Asks#1', state: 'online' });
    next.incoming = [];
    const cases = [
      ['same document', first, []],
      ['one offline, one renamed, one removed, one added, one request accepted', next,
        ['Asks#1', 'Asks#1', 'Friend1#1000', 'Friend3#1002', 'New#1', 'Renamed#2'].sort()],
      ['same again', next, []],
    ];
    for (const [label, doc, want] of cases) {
      await p.setAnswer('friends_get', { ok: doc });
      await p.eval(watchRows);
      const polls = await p.count('friends_get');
      await p.runFor(15000);
      await until(p, (n) => window.__fake.count('friends_get') > n, true, polls);
      await p.runFor(10);
      const got = await p.eval(touchedNames);
      assert.deepEqual(got.filter((n, i) => got.indexOf(n) === i), [...new Set(want)], label);
      assert.deepEqual(await p.eval(rowNames), expectedNames(doc), label + ': order');
      assert.equal(await p.text('#f-count'), `${doc.friends.filter((f) => f.state !== 'offline').length}/${doc.friends.length}`);
      if (want.length === 0) assert.equal(await p.eval(() => window.__watch.records()), 0, label + ': nothing touched');
    }
    // Timings are printed, not asserted (a loaded machine must not fail the suite): the best of a
    // few redraws that each change the same rows back and forth, and of unchanged ones.
    const best = async (docs) => {
      let ms = Infinity;
      for (const doc of docs) {
        await p.setAnswer('friends_get', { ok: doc });
        ms = Math.min(ms, await p.eval(timedReload));
      }
      return ms.toFixed(1);
    };
    const changed = await best([first, next, first, next, first]);
    const same = await best([first, first, first, first]);
    t.diagnostic(`redraw of 5,000 friends (best of a few): ${changed} ms with changes, ${same} ms unchanged`);
    await finish(p);
  });

  test('a malformed friends document keeps the last good list', async () => {
    const good = {
      friends: [{ id: 1, displayId: 'On#1', state: 'online' }, { id: 2, displayId: 'Off#2', state: 'offline' }],
      incoming: [{ id: 3, displayId: 'Asks#3' }],
      outgoing: [{ id: 4, displayId: 'Waits#4' }],
    };
    const bad = [
      ['friends is a number', { ...good, friends: 5 }],
      ['friends is text', { ...good, friends: 'abc' }],
      ['friends is an object', { ...good, friends: { 0: good.friends[0] } }],
      ['friends holds null', { ...good, friends: [null, ...good.friends] }],
      ['incoming holds null', { ...good, incoming: [null] }],
      ['outgoing is text', { ...good, outgoing: 'x' }],
      ['an entry is a list', { ...good, incoming: [[1, 2]] }],
      ['document is null', null],
      ['document is text', 'friends'],
      ['document is a list', [good.friends]],
    ];
    const view = () => ({
      head: document.querySelector('.f-head').textContent,
      incoming: [...document.querySelectorAll('#f-in > *')].map((e) => e.textContent),
      list: [...document.querySelectorAll('#f-list > *')].map((e) => e.textContent),
    });
    const want = {
      head: '친구 1/2', incoming: ['받은 요청', 'Asks#3수락거절'], list: ['On#1온라인×', 'Off#2오프라인×', '보낸 요청', 'Waits#4취소'],
    };
    const p = await open({ friends_get: { ok: good } });
    await ready(p);
    assert.deepEqual(await until(p, view, want), want);
    for (const [label, doc] of bad) {
      await p.setAnswer('friends_get', { ok: doc });
      const polls = await p.count('friends_get');
      await p.runFor(15000);
      await until(p, (n) => window.__fake.count('friends_get') > n, true, polls);
      await p.runFor(10);
      assert.deepEqual(await p.eval(view), want, label);
      assert.deepEqual(p.problems, [], label + ': no page error');
    }
    // The buttons still act on the list that is shown.
    await p.page.click('#f-in .f-row button.ok');
    await until(p, () => window.__fake.count('friend_action'), 1);
    assert.deepEqual((await p.calls('friend_action'))[0].args, { action: 'accept', body: { id: 3 } });
    await finish(p);
  });

  test('long names are cut with an ellipsis and the window buttons stay reachable', async () => {
    const longs = [
      ['120 letters', 'A'.repeat(115) + '#1234'],
      ['300 letters', 'W'.repeat(297) + '#99'],
      ['300 with spaces', '긴 이름 '.repeat(60).trim()],
      ['120 Hangul', '가'.repeat(120)],
    ];
    const X = longs[1][1];
    // Runs in the page: whether each element is whole inside the window and takes a click at its
    // centre, whether its text is cut with an ellipsis, whether it stays inside its box.
    const probe = ({ reach = [], cut = [], within = [] }) => {
      const reachable = (sel) => {
        const el = document.querySelector(sel);
        const r = el.getBoundingClientRect();
        const inside = r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight && r.width > 0;
        const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        return inside && !!hit && el.contains(hit);
      };
      const isCut = (sel) => [...document.querySelectorAll(sel)].every((el) =>
        getComputedStyle(el).textOverflow === 'ellipsis' && el.scrollWidth > el.clientWidth);
      const inBox = ([sel, box]) => [...document.querySelectorAll(sel)].every((el) => {
        const r = el.getBoundingClientRect();
        const b = document.querySelector(box).getBoundingClientRect();
        return r.left >= b.left - 0.5 && r.right <= b.right + 0.5;
      });
      const t = document.querySelector('#toast').getBoundingClientRect();
      return {
        reach: reach.map(reachable), cut: cut.map(isCut), within: within.map(inBox), toast: t.left >= 0 && t.right <= innerWidth,
      };
    };
    for (const [width, height] of [[1280, 760], [1080, 660]]) {
      const p = await open({
        list_games: { ok: [{ id: 'duskmarch', name: X, subtitle: X }] },
        friends_get: { ok: { friends: [{ id: 1, displayId: X, state: 'online' }], incoming: [{ id: 2, displayId: X }], outgoing: [{ id: 3, displayId: X }] } },
      });
      await p.page.setViewportSize({ width, height });
      await ready(p);
      await until(p, () => document.querySelectorAll('.f-row').length, 3);
      const side = await p.eval(probe, {
        cut: ['.gitem b', '.gitem small', '#g-sub', '.f-row .nm'],
        within: [['.gitem', '.side'], ['.f-row button', '.side'], ['#g-sub', 'main']],
      });
      assert.deepEqual(side, { reach: [], cut: [true, true, true, true], within: [true, true, true], toast: true }, `side bar at ${width}`);
      for (const [label, name] of longs) {
        await p.eval(() => { document.querySelector('#acct-menu').hidden = true; });
        await p.emit('account', { displayId: name, name, email: name + '@example.com' });
        await p.page.click('#acct-btn');
        const got = await p.eval(probe, {
          reach: ['#w-min', '#w-max', '#w-close', '#acct-btn', '#acct-menu [data-act="logout"]'],
          cut: ['#acct-btn', '#acct-mail'],
        });
        assert.deepEqual(got, { reach: [true, true, true, true, true], cut: [true, true], within: [], toast: true }, `${label} at ${width}`);
      }
      // Still usable: the close button hides the window.
      await p.page.click('#w-close');
      assert.equal(await p.count('win.hide'), 1);
      await finish(p);
    }
  });

  test('no "undefined", "null" or "NaN" reaches a visible text', async () => {
    const leaks = () => [document.body.innerText, ...[...document.querySelectorAll('[title]')].map((e) => e.title)]
      .filter((text) => /undefined|null|NaN/.test(text));
    const p = await open({
      launcher_version: { ok: null },
      list_games: { ok: [{ id: 'duskmarch', name: null }] },
      account_get: { ok: { email: null } },
      game_status: { ok: { state: 'ready', local_version: null, latest_version: null, offline: false } },
      friends_get: { ok: { friends: [{ id: null, displayId: null, state: null }, { displayId: 5, state: 5 }], incoming: [{}], outgoing: [{ id: 1 }] } },
      repair_game: { hold: true },
      install_game: { err: null },
      friend_action: { err: undefined },
    });
    await p.answerDialogs(false);
    await ready(p);
    await until(p, () => document.querySelectorAll('.f-row').length, 4);
    const refresh = async () => {
      const n = await p.count('game_status');
      await p.runFor(300000);
      await until(p, (c) => window.__fake.count('game_status') > c, true, n);
    };
    const steps = [
      ['start-up', async () => {}],
      ['account without names', () => p.emit('account', {})],
      ['account with null names', () => p.emit('account', { displayId: null, name: null, email: null })],
      ['account-error without text', () => p.emit('account-error', null)],
      ['repair running', async () => {
        await p.page.click('#more');
        await p.page.click('#menu [data-act="repair"]');
        await until(p, () => window.__fake.count('repair_game'), 1);
      }],
      ['progress without numbers', () => p.emit('game-progress', { id: 'duskmarch', phase: 'download' })],
      ['progress with odd numbers', () => p.emit('game-progress', { id: 'duskmarch', phase: 'download', done: 'x', total: null, files_done: null, files_total: {} })],
      ['check without numbers', () => p.emit('game-progress', { id: 'duskmarch', phase: 'check', done: null })],
      ['repair fails without text', async () => {
        await p.settle('repair_game', { err: null });
        await until(p, () => document.querySelector('#prog').hidden, true);
      }],
      ['update without versions', async () => {
        await p.setAnswer('game_status', { ok: { state: 'update', local_version: null, latest_version: null } });
        await refresh();
      }],
      ['install fails without text', async () => {
        await p.page.click('#play');
        await until(p, () => window.__fake.count('install_game'), 1);
        await until(p, () => document.querySelector('#prog').hidden, true);
      }],
      ['not installed without versions', async () => {
        await p.setAnswer('game_status', { ok: { state: 'not_installed', latest_version: null } });
        await refresh();
      }],
      ['offline ready without versions', async () => {
        await p.setAnswer('game_status', { ok: { state: 'ready', offline: true, local_version: null, offline_reason: null } });
        await refresh();
      }],
      ['friend action fails without text', async () => {
        await p.page.click('#f-in .f-row button.ok');
        await until(p, () => window.__fake.count('friend_action'), 1);
      }],
      ['uninstall question', async () => {
        await p.page.click('#more');
        await p.page.click('#menu [data-act="uninstall"]');
      }],
      ['play-request without a game', () => p.emit('play-request', null)],
      ['launcher update without a version', () => p.emit('launcher-update', null)],
      ['launcher update progress without numbers', () => p.emit('launcher-update-progress', [null, 'x'])],
    ];
    for (const [label, step] of steps) {
      await step();
      await p.runFor(10);
      assert.deepEqual(await p.eval(leaks), [], label);
    }
    assert.deepEqual(p.dialogs.map((d) => d.message).filter((m) => /undefined|null|NaN/.test(m)), []);
    assert.equal(await p.eval(() => document.querySelector('#upd-fill').style.width), '0px');
    await finish(p);
  });
});

describe('locked keyring', () => {
  const LOCKED = '키링이 잠겨 있어 로그인 정보를 읽을 수 없어요. 키링 잠금을 해제한 뒤 다시 시도해 주세요';
  const view = () => ({
    btn: document.querySelector('#acct-btn').textContent,
    cls: document.querySelector('#acct-btn').className,
    friends: document.querySelector('#friends').hidden,
    play: document.querySelector('#play').textContent,
    toast: document.querySelector('#toast-msg').textContent,
  });
  const LOCKED_VIEW = { btn: '키링 잠김', cls: 'acct-btn out', friends: true, play: '플레이', toast: LOCKED };
  const SIGNED_IN = { btn: ME.displayId, cls: 'acct-btn', friends: false, play: '플레이' };
  const locked = { err: 'keyring_locked' };

  test('a locked keyring is told, never sends the player to the browser', async () => {
    const cases = [
      {
        label: 'at start, then play retries the account and stays locked',
        overrides: { account_get: locked, game_status: READY },
        run: (p) => p.page.click('#play'),
        want: LOCKED_VIEW, calls: ['account_get'],
      },
      {
        label: 'at start, then play after unlocking plays',
        overrides: { account_get: { seq: [locked, { ok: ME }] }, game_status: READY },
        run: (p) => p.page.click('#play'),
        want: { ...SIGNED_IN, play: '실행 중', toast: LOCKED }, calls: ['account_get', 'friends_get', 'launch_game'],
      },
      {
        label: 'at start, then a second click while the account is asked again still plays once',
        overrides: { account_get: { seq: [locked, { hold: true }] }, game_status: READY },
        run: async (p) => {
          await p.page.click('#play');
          await until(p, () => window.__fake.count('account_get'), 1);
          await p.page.click('#play');
          await p.settle('account_get', { ok: ME });
        },
        want: { ...SIGNED_IN, play: '실행 중', toast: LOCKED }, calls: ['account_get', 'friends_get', 'launch_game'],
      },
      {
        label: 'the account button retries after unlocking',
        overrides: { account_get: { seq: [locked, { ok: ME }] }, game_status: READY },
        run: (p) => p.page.click('#acct-btn'),
        want: { ...SIGNED_IN, toast: LOCKED }, calls: ['account_get', 'friends_get'],
      },
      {
        label: 'the account button while still locked',
        overrides: { account_get: locked, game_status: READY },
        run: (p) => p.page.click('#acct-btn'),
        want: LOCKED_VIEW, calls: ['account_get'],
      },
      {
        label: 'launch answers keyring_locked',
        overrides: { game_status: READY, launch_game: locked },
        run: (p) => p.page.click('#play'),
        want: LOCKED_VIEW, calls: ['launch_game'],
      },
      {
        label: 'the friends poll answers keyring_locked',
        overrides: { game_status: READY, friends_get: { seq: [{ ok: { friends: [] } }, locked] } },
        run: (p) => p.runFor(15000),
        want: LOCKED_VIEW, calls: ['friends_get'],
      },
      {
        label: 'a friend action answers keyring_locked',
        overrides: { game_status: READY, friend_action: locked },
        run: async (p) => { await p.page.fill('#f-input', 'Kim#1'); await p.page.press('#f-input', 'Enter'); },
        want: LOCKED_VIEW, calls: ['friend_action'],
      },
      {
        label: 'a play link while locked',
        overrides: { account_get: locked, game_status: READY },
        run: (p) => p.emit('play-request', 'duskmarch'),
        want: LOCKED_VIEW, calls: ['game_status', 'account_get'],
      },
      {
        label: 'logout that cannot delete the token stays signed in',
        overrides: { game_status: READY, account_logout: { err: '로그아웃하지 못했어요: 키링이 잠겨 있어요' } },
        run: async (p) => { await p.page.click('#acct-btn'); await p.page.click('#acct-menu [data-act="logout"]'); },
        want: { ...SIGNED_IN, toast: '로그아웃하지 못했어요: 키링이 잠겨 있어요' }, calls: ['account_logout'],
      },
      {
        label: 'logout answering keyring_locked stays signed in',
        overrides: { game_status: READY, account_logout: locked },
        run: async (p) => { await p.page.click('#acct-btn'); await p.page.click('#acct-menu [data-act="logout"]'); },
        want: { ...SIGNED_IN, toast: LOCKED }, calls: ['account_logout'],
      },
    ];
    for (const { label, overrides, run, want, calls } of cases) {
      const p = await open(overrides);
      await ready(p);
      await until(p, () => document.querySelector('#acct-btn').textContent !== '계정 확인 중', true);
      await until(p, () => window.__fake.count('friends_get') > 0 || document.querySelector('#friends').hidden, true);
      await p.eval(() => { window.__fake.calls.length = 0; });
      await run(p);
      await until(p, (n) => window.__fake.calls.length >= n, true, calls.length);
      await p.runFor(100);
      const got = await until(p, view, want);
      assert.deepEqual(got, want, label);
      assert.deepEqual(await names(p), calls, label + ': calls');
      assert.equal(await p.eval(() => document.querySelector('#acct-menu').hidden), true, label + ': menu closed');
      await finish(p);
    }
  });
});

describe('screenshots', () => {
  test('main states at 1280x760', async (t) => {
    const dir = await artifactsDir();
    if (!dir) {
      t.skip('OMBRAX_UI_ARTIFACTS is not set');
      return;
    }
    const many = {
      friends: [
        { id: 1, displayId: '달빛#0412', state: 'online' },
        { id: 2, displayId: 'Raven#7781', state: 'in_match' },
        { id: 3, displayId: '서리꽃#1203', state: 'searching' },
        { id: 4, displayId: 'Ashen_Knight_of_the_Long_Road#9', state: 'offline' },
      ],
      incoming: [{ id: 5, displayId: '바람#3390' }],
      outgoing: [{ id: 6, displayId: 'Wren#5521' }],
    };
    const shots = [
      ['not-installed', { game_status: status('not_installed') }, null],
      ['downloading', { game_status: status('update'), install_game: { hold: true } }, async (p) => {
        await p.page.click('#play');
        await until(p, () => window.__fake.count('install_game'), 1);
        await p.runFor(1000);
        await p.emit('game-progress', { id: 'duskmarch', phase: 'download', done: 1175 * MiB, total: 3584 * MiB, files_done: 11, files_total: 40 });
        await p.runFor(1000);
        await p.emit('game-progress', { id: 'duskmarch', phase: 'download', done: 1200 * MiB, total: 3584 * MiB, files_done: 12, files_total: 40 });
      }],
      ['ready-signed-in', { game_status: READY, friends_get: { ok: many } }, null],
      ['offline', {
        account_get: { err: '계정 서버에 연결할 수 없어요' },
        game_status: status('ready', { offline: true, latest_version: null, offline_reason: 'Could not connect to server' }),
      }, null],
    ];
    for (const [name, overrides, act] of shots) {
      const p = await open(overrides);
      await ready(p);
      await until(p, () => [...document.images].every((i) => i.complete), true);
      if (act) await act(p);
      await p.page.waitForTimeout(400);
      await p.page.screenshot({ path: path.join(dir, `${name}.png`) });
      await finish(p);
    }
  });
});
