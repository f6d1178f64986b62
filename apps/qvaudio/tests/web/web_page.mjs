// The page of a running demo program, used as a player would use it, in
// headless Chromium: every control goes through the API and the page shows
// the result, failures show their message where the user acted, server
// events arrive, the page works with the keyboard alone and at two window
// sizes, loads quickly, asks for its state as it starts, never draws a
// state read from before an action over that action's result, shows start
// with Windows only as the program last told it and asks no other host for
// anything. At both sizes it also checks that typing
// survives the page's re-reads, that a run of key presses on a slider is one
// change, that the numbers shown are the ones in the include file, that the
// demo claims nothing it cannot do, and that long and right-to-left texts
// stay in their place.
// Usage: QV_WEB_DATA=DEMO_DATA_FOLDER node web_page.mjs URL ARTIFACT_DIR
import { createRequire } from "node:module";
import { mkdtempSync, rmSync, mkdirSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

const require = createRequire(process.env.QV_WEB_NODE_DIR + "/");
const { chromium } = require("playwright-core");
const [url, artifacts] = process.argv.slice(2);
const origin = new URL(url).origin;
mkdirSync(artifacts, { recursive: true });

let failures = 0;
function check(cond, what) {
  if (cond) return;
  failures++;
  console.error("web_page: FAIL " + what);
}
function log(s) { console.log("web_page: " + s); }

const profile = mkdtempSync(join(tmpdir(), "qv-chromium-"));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: process.env.QV_CHROMIUM || "/usr/bin/chromium",
  headless: true,
  args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
    "--disable-component-update", "--disable-sync"],
  viewport: { width: 1280, height: 800 },
});

// Every request must stay on the program's own address.
const foreign = [], failed = [], pageErrors = [];
context.on("request", (r) => {
  const u = r.url();
  if (!u.startsWith(origin + "/") && !u.startsWith("data:") && !u.startsWith("blob:") && u !== "about:blank" && !u.startsWith("about:srcdoc")) foreign.push(u);
});
context.on("response", (r) => { if (r.status() >= 400) failed.push(r.status() + " " + r.url()); });
let iconAsked = false, icoAsked = false;
context.on("request", (r) => {
  const path = new URL(r.url(), origin).pathname;
  if (path === "/img/favicon.png") iconAsked = true;
  if (path === "/favicon.ico") icoAsked = true;
});

// The page re-reads the state every 400 ms instead of every 10 s, so that
// every step below also runs against re-reads.
await context.addInitScript(() => { window.QV_TIMING = { reread: 400 }; });
const page = context.pages()[0] || (await context.newPage());
page.on("pageerror", (e) => pageErrors.push(String(e)));
// Waits until the page has drawn `count` more states (its re-reads).
async function reread(count = 2) {
  const from = await page.evaluate(() => window.QV_TIMING.renders);
  await page.waitForFunction((n) => window.QV_TIMING.renders >= n, from + count, { timeout: 30000 })
    .catch(() => check(false, "the page did not re-read the state"));
}

const token = (await (await fetch(url)).text()).match(/const TOKEN = "([0-9a-f]{32})"/)[1];
const api = async (path, body) => {
  const r = body === undefined ? await fetch(origin + path) : await fetch(origin + path, { method: "POST", headers: { "x-token": token }, body: JSON.stringify(body) });
  return r.json();
};
const state = async () => (await api("/api/state")).state;
const msgOf = (card) => page.locator(`#${card} .msg`).first();
async function waitMsg(card, re, what) {
  try {
    await page.waitForFunction(([c, src]) => new RegExp(src).test(document.querySelector(`#${c} .msg`).textContent), [card, re.source], { timeout: 15000 });
  } catch (e) {
    check(false, `${what}: message in #${card} is «${await msgOf(card).textContent()}», wanted ${re}`);
  }
}
async function until(fn, what, timeout = 10000) {
  const end = Date.now() + timeout;
  while (Date.now() < end) {
    if (await fn()) return true;
    await new Promise((r) => setTimeout(r, 100));
  }
  check(false, what);
  return false;
}
async function go(view) {
  await page.click(`nav [data-go="${view}"]`);
  await page.waitForSelector(`#v-${view}:not([hidden])`);
}
async function noOverflow(what) {
  const o = await page.evaluate(() => ({ sw: document.documentElement.scrollWidth, w: window.innerWidth }));
  check(o.sw <= o.w, `${what}: the page is ${o.sw} px wide in a ${o.w} px window`);
}
async function shot(name) { await page.screenshot({ path: join(artifacts, name + ".png") }); }
// Every visible control has a name a screen reader can say.
async function labelled(what) {
  const bad = await page.evaluate(() => {
    const out = [];
    for (const el of document.querySelectorAll("input, select, button, audio")) {
      if (!el.offsetParent) continue;
      const name = (el.labels && el.labels.length) || el.getAttribute("aria-label") || el.getAttribute("aria-labelledby")
        || (el.tagName === "BUTTON" && el.textContent.trim());
      if (!name) out.push(el.outerHTML.slice(0, 80));
    }
    return out;
  });
  check(bad.length === 0, `${what}: controls without a label: ${bad.join(" | ")}`);
}


// ---------------------------------------------------------------- helpers of the player's checks
const dataDir = process.env.QV_WEB_DATA;
const includeText = () => readFileSync(join(dataDir, "demo_equalizerapo", "config", "qvaudio.txt"), "utf-8");
const history = async () => (await api("/api/history")).events;
const applies = [];
page.on("request", (r) => { if (r.method() === "POST" && new URL(r.url()).pathname === "/api/apply") applies.push(r.postData()); });

// The contrast of an element's text with what lies behind it (WCAG), with
// the opacity of the element and its ancestors applied.
async function contrastOf(selector) {
  return page.evaluate((sel) => {
    const el = document.querySelector(sel);
    if (!el) return null;
    const rgba = (c) => { const m = c.match(/[\d.]+/g).map(Number); return [m[0], m[1], m[2], m.length > 3 ? m[3] : 1]; };
    const over = (top, under) => top.slice(0, 3).map((v, i) => v * top[3] + under[i] * (1 - top[3])).concat(1);
    const layers = [];
    for (let e = el; e; e = e.parentElement) layers.push(rgba(getComputedStyle(e).backgroundColor));
    let bg = [16, 19, 17, 1];   // the page's own background
    for (const l of layers.reverse()) bg = over(l, bg);
    let alpha = 1;
    for (let e = el; e; e = e.parentElement) alpha *= Number(getComputedStyle(e).opacity);
    const fg = over(rgba(getComputedStyle(el).color), bg);
    const seen = over([...fg.slice(0, 3), alpha], bg);
    const lum = (c) => { const v = c.slice(0, 3).map((x) => { x /= 255; return x <= 0.03928 ? x / 12.92 : Math.pow((x + 0.055) / 1.055, 2.4); }); return 0.2126 * v[0] + 0.7152 * v[1] + 0.0722 * v[2]; };
    const a = lum(seen), b = lum(bg);
    return (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
  }, selector);
}
// Whether an element lies wholly inside the window and is what is drawn at
// its centre (not hidden under the sticky header).
async function inView(selector) {
  return page.evaluate((sel) => {
    const el = document.querySelector(sel);
    if (!el) return false;
    const r = el.getBoundingClientRect();
    if (r.width === 0 || r.left < 0 || r.top < 0 || r.right > innerWidth + 0.5 || r.bottom > innerHeight + 0.5) return false;
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return !!hit && (hit === el || el.contains(hit));
  }, selector);
}
// Texts a player should never be shown.
const TECHNICAL = /os error|No such file|127\.0\.0\.1|https?:|\bnull\b|undefined|NaN/;

async function diagnosisChecks() {
  // The demo has no microphone level: the diagnosis says plainly that it
  // cannot run here instead of contradicting the simulated meters.
  check(await page.isDisabled("#diag"), "the diagnosis can be started in the demo");
  check(await page.isVisible("#diag-demo") && /no puede hacerse aquí/.test(await page.textContent("#diag-demo")), "the demo does not say that the diagnosis cannot run");
  // Outside the demo a finished run leaves its verdict and no «en marcha»
  // line: played here with a scripted program that is not a demo.
  let polls = 0;
  // A reply still in flight when the route is removed may find it handled
  // already; that reply is not the one the test looks at.
  await page.route("**/api/state", async (route) => {
    try { const r = await route.fetch(); const j = await r.json(); j.demo = false; await route.fulfill({ response: r, json: j }); } catch { /* route gone */ }
  });
  await page.route("**/api/voz/diag", (route) => {
    if (route.request().method() === "POST") return route.fulfill({ json: { ok: true, running: true } });
    polls++;
    return route.fulfill({ json: polls < 3 ? { ok: true, running: true, step: "sin filtros", result: null }
      : { ok: true, running: false, step: "QV Voz −30 dB", result: { verdict: "todo_ok", base: -30, native: -70, vst: -60, shm: true, mic: "Micrófono", app_err: null } } });
  });
  await page.evaluate(() => window.dispatchEvent(new Event("focus")));
  await until(() => page.isEnabled("#diag"), "the diagnosis stays off outside the demo");
  await page.click("#diag");
  await page.waitForSelector("#diag-result .okbox", { timeout: 15000 }).catch(() => check(false, "the scripted diagnosis result never showed"));
  check(!/en marcha/.test(await msgOf("c-diag").textContent()), "«Diagnóstico en marcha…» stays under the result");
  await page.unroute("**/api/voz/diag");
  await page.unroute("**/api/state");
  await page.evaluate(() => window.dispatchEvent(new Event("focus")));
  await until(() => page.isDisabled("#diag"), "the diagnosis is not switched off again in the demo");
}

// The page asks for its state as it starts, not once qv.js has loaded and
// run, and draws its first state from that one request. qv.js is held back
// here until the state has been asked for; a page that asks only from qv.js
// never does, and the wait ends at its deadline. The re-reads of this load
// are put off, so that a second request could only be one for the first
// state.
async function firstStateChecks() {
  let asks = 0, asked;
  const askSeen = new Promise((resolve) => { asked = resolve; });
  const countAsk = (route) => { asks++; asked(); return route.continue(); };
  const holdScript = async (route) => {
    const early = await Promise.race([askSeen.then(() => true), new Promise((resolve) => setTimeout(resolve, 60000, false))]);
    check(early, "the page asks for its state only once qv.js has loaded");
    await page.evaluate(() => { window.QV_TIMING.reread = 3600000; });
    return route.continue();
  };
  await page.route("**/api/state", countAsk);
  await page.route("**/img/qv.js", holdScript);
  await page.goto("about:blank");
  // The load waits for qv.js, so for the hold's deadline too.
  await page.goto(url + "#inicio", { waitUntil: "load", timeout: 120000 });
  await page.waitForFunction(() => performance.getEntriesByName("qv-ready").length > 0);
  check(asks === 1, `the first state took ${asks} requests for /api/state`);
  await page.unroute("**/img/qv.js", holdScript);
  await page.unroute("**/api/state", countAsk);
  // The checks after this one want the page's usual re-reads.
  await page.goto(url, { waitUntil: "load" });
  await page.waitForFunction(() => performance.getEntriesByName("qv-ready").length > 0);
}

// Whether the page has taken in a reply, even one it rightly draws nothing
// from, is told by a hook on Response.json: a task queued when the reply's
// JSON is in runs after every step the page takes on it (those steps are
// awaits, so microtasks). The hook counts such replies by path; it lasts
// until the page is loaded again.
async function countReplies() {
  await page.evaluate(() => {
    window.qvTaken = {};
    const json = Response.prototype.json;
    Response.prototype.json = function () {
      const p = json.call(this);
      const path = new URL(this.url).pathname;
      p.then(() => setTimeout(() => { window.qvTaken[path] = (window.qvTaken[path] || 0) + 1; }), () => {});
      return p;
    };
  });
}
const repliesTaken = (path) => page.evaluate((p) => window.qvTaken[p] || 0, path);
async function untilTaken(path, count, what) {
  await page.waitForFunction(([p, k]) => (window.qvTaken[p] || 0) >= k, [path, count], { timeout: 30000 })
    .catch(() => check(false, what));
}

// A state read sent while an action waits for its reply may be served
// before that action, so its reply holds the state from before the action;
// the page must end showing the action's result whichever reply comes
// first. The action's reply is held here and the read is answered by the
// test with the state from before the action. The page's periodic re-reads
// are put off for this load, so the only reads are the ones the test sends
// (a focus event, as when the player comes back to the window). A read the
// page rightly drops draws nothing, so the reads' replies taken in are
// counted (countReplies).
async function staleReadChecks() {
  const putOff = async (route) => {
    await page.evaluate(() => { window.QV_TIMING.reread = 3600000; });
    return route.continue();
  };
  await page.route("**/img/qv.js", putOff);
  await page.goto("about:blank");
  await page.goto(url + "#eq", { waitUntil: "load" });
  await page.waitForFunction(() => performance.getEntriesByName("qv-ready").length > 0);
  await page.unroute("**/img/qv.js", putOff);
  await countReplies();
  const focus = () => page.evaluate(() => window.dispatchEvent(new Event("focus")));
  // A read with no action about is drawn: the page then shows what the
  // program holds, whatever the case before left on screen.
  async function synced(what) {
    const from = await page.evaluate(() => window.QV_TIMING.renders);
    await focus();
    await page.waitForFunction((n) => window.QV_TIMING.renders > n, from, { timeout: 30000 })
      .catch(() => check(false, `${what}: a state read with no action under way was not drawn`));
  }
  const onScreen = () => page.evaluate(() => ({
    preset: Array.from(document.querySelectorAll('#presets .preset[aria-pressed="true"]')).map((b) => b.dataset.preset).join(","),
    current: (document.querySelector("#hist li.cur") || { dataset: {} }).dataset.point || "",
    ab: document.getElementById("ab").getAttribute("aria-pressed"),
  }));
  async function heldCase({ what, path, start, done, want, readFirst }) {
    await synced(what);
    const before = await api("/api/state");
    let actionHeld, readAsked;
    const actionSeen = new Promise((resolve) => { actionHeld = resolve; });
    const readSeen = new Promise((resolve) => { readAsked = resolve; });
    const reads = [];
    const holdAction = (route) => (route.request().method() === "POST" ? actionHeld(route) : route.continue());
    const holdRead = (route) => { reads.push(route); readAsked(); };
    await page.route("**" + path, holdAction);
    await page.route("**/api/state", holdRead);
    const order = readFirst ? "before the action's reply" : "after the action's reply";
    try {
      await start();
      const action = await actionSeen;
      const taken = await repliesTaken("/api/state");
      await focus();
      await readSeen;
      const answerReads = async () => {
        const n = reads.length;
        for (const r of reads.splice(0)) await r.fulfill({ json: before });
        await untilTaken("/api/state", taken + n, `${what}: the page never took in the read's reply`);
      };
      if (readFirst) await answerReads();
      await action.continue();
      await done();
      if (!readFirst) await answerReads();
    } finally {
      await page.unroute("**" + path, holdAction);
      await page.unroute("**/api/state", holdRead);
      for (const r of reads.splice(0)) await r.continue().catch(() => {});
    }
    const shown = await onScreen();
    check(want(shown), `${what}: a state read sent while it waited and answered ${order} with the state from before it `
      + `was drawn over it: the page shows preset «${shown.preset}», current history point «${shown.current}», A/B pressed «${shown.ab}»`);
  }

  const was = (await state()).preset;
  const other = was === "cine" ? "bass" : "cine";
  const choose = (id, readFirst) => ({
    what: `choosing the preset «${id}»`, path: "/api/apply", readFirst,
    start: () => page.click(`#presets [data-preset="${id}"]`),
    done: () => waitMsg("c-presets", /^Aplicado\.$/, `choosing the preset «${id}» with a read held`),
    want: (s) => s.preset === id,
  });
  await heldCase(choose(other, true));
  const point = Math.max(...(await history()).map((e) => e.id));
  await heldCase(choose(was, false));
  // A read answered before the revert's reply is covered by that reply
  // anyway; the one answered after it is the one that could undo it.
  await go("hist");
  await page.waitForSelector(`#hist li[data-point="${point}"]`);
  await heldCase({
    what: `going back to the history point ${point}`, path: "/api/history/revert", readFirst: false,
    start: () => page.click(`#hist li[data-point="${point}"] > button`),
    done: () => page.waitForFunction((id) => /Listo: volviste a/.test(document.querySelector(`#hist li[data-point="${id}"] > .msg`).textContent), point, { timeout: 15000 })
      .catch(() => check(false, `the revert to ${point} with a read held did not answer`)),
    want: (s) => s.preset === other && s.current === String(point),
  });
  // The A/B switch's reply carries no state, only the new switch; a read
  // drawn after it would show the switch as it was. The switch is shown by
  // its reply and by its server event, which may come later on its own
  // connection, so the read is answered only once both are in.
  const bypass = (await api("/api/state")).bypass;
  let abTaken = 0;
  const heard = bypass ? "A/B: escuchando CON QV Audio" : "A/B: escuchando SIN QV Audio";
  await heldCase({
    what: `switching A/B ${bypass ? "off" : "on"}`, path: "/api/ab", readFirst: false,
    start: async () => {
      abTaken = await repliesTaken("/api/ab");
      await page.evaluate(() => {
        window.qvToasts = [];
        new MutationObserver((l) => { for (const m of l) for (const n of m.addedNodes) window.qvToasts.push(n.textContent); })
          .observe(document.getElementById("toast"), { childList: true });
      });
      await page.click("#ab");
    },
    done: async () => {
      await untilTaken("/api/ab", abTaken + 1, "the A/B switch with a read held never answered");
      await page.waitForFunction((t) => window.qvToasts.includes(t), heard, { timeout: 30000 })
        .catch(() => check(false, `the A/B switch with a read held brought no «${heard}» event`));
    },
    want: (s) => s.ab === String(!bypass),
  });
  await api("/api/ab", { on: bypass });
  await api("/api/apply", { preset: was });
  // The checks after this one want the page's usual re-reads.
  await page.goto(url, { waitUntil: "load" });
  await page.waitForFunction(() => performance.getEntriesByName("qv-ready").length > 0);
}

// Start with Windows outside the demo: the box shows the task as the
// program last told it, and an answer that failed is neither yes nor no.
// The page is given states that say it is no demo, and every question about
// the task is answered here (the demo program is never asked). The page asks
// for the task's state each time the system view is opened, so each answer
// is fetched by going there through the menu. Every case starts from a
// query that tells the box what to show, then either a later query or a
// click on the box.
async function autostartChecks() {
  const notDemo = async (route) => {
    if (route.request().method() !== "GET") return route.continue();
    // A read still in flight when the route is removed may find it handled
    // already; that read is not one the checks look at.
    try { const r = await route.fetch(); const j = await r.json(); j.demo = false; await route.fulfill({ response: r, json: j }); } catch { /* route gone */ }
  };
  const answers = [];   // { method, reply } for each request the case makes, in order
  const posted = [];
  const scripted = (route) => {
    const req = route.request();
    const next = answers.shift();
    if (!next || next.method !== req.method()) {
      check(false, `start with Windows: the page sent an unexpected ${req.method()} /api/autostart`);
      return route.fulfill({ json: { supported: true, ok: false, msg: "Respuesta no preparada." } });
    }
    if (req.method() === "POST") posted.push(req.postDataJSON());
    return next.reply === "abort" ? route.abort() : route.fulfill({ json: next.reply });
  };
  await page.route("**/api/state", notDemo);
  await page.route("**/api/autostart", scripted);
  try {
    await page.goto("about:blank");
    await page.goto(url + "#inicio", { waitUntil: "load" });
    await page.waitForFunction(() => performance.getEntriesByName("qv-ready").length > 0);
    await countReplies();
    check(await page.isHidden("#demo"), "start with Windows: the page still takes itself for the demo");
    const box = () => page.evaluate(() => {
      const c = document.getElementById("autostart"), m = document.querySelector("#c-auto .msg");
      return { checked: c.checked, disabled: c.disabled, msg: m.textContent, kind: m.className.replace(/^msg ?/, "") };
    });
    const onOff = (b) => (b ? "on" : "off");
    async function query(reply, what) {
      answers.push({ method: "GET", reply });
      const from = await repliesTaken("/api/autostart");
      await go("inicio");
      await go("sys");
      await untilTaken("/api/autostart", from + 1, `${what}: the system view did not ask for the task's state`);
    }
    async function click(reply, what) {
      answers.push({ method: "POST", reply });
      const before = (await box()).checked;
      const sent = page.waitForRequest((r) => r.method() === "POST" && new URL(r.url()).pathname === "/api/autostart", { timeout: 30000 });
      await page.click("#autostart");
      if (!(await sent.then(() => true, () => false))) { check(false, `${what}: a click on the box asked the program nothing`); return; }
      // The line says «Aplicando…» from the click until the answer is dealt with.
      await page.waitForFunction(() => !document.querySelector("#c-auto .msg").classList.contains("busy"), null, { timeout: 30000 })
        .catch(() => check(false, `${what}: the click was never answered on the page`));
      const body = posted[posted.length - 1];
      check(body && body.on === !before, `${what}: a click on a box that was ${onOff(before)} asked for ${JSON.stringify(body)}`);
    }

    const YES = { supported: true, enabled: true, msg: "" };
    const NO = { supported: true, enabled: false, msg: "" };
    const SLOW = "schtasks.exe no respondió en 20 s y se detuvo.";
    const UNCONFIRMED = "QV Audio se abrirá en la bandeja al iniciar Windows y aplicará tu preset. No se pudo confirmar el estado del inicio con Windows: " + SLOW;
    const STEP_FAILED = "No se pudo crear la tarea: x No se pudo confirmar el estado del inicio con Windows: y";
    const cases = [
      { what: "a query that failed after one that said on", from: YES,
        then: { get: { supported: true, enabled: false, msg: SLOW, ok: false } }, want: { checked: true, msg: SLOW, kind: "err" } },
      { what: "switching on with the task made and its state unconfirmed", from: NO,
        then: { post: { ok: true, msg: UNCONFIRMED, supported: true, enabled: true } }, want: { checked: true, msg: UNCONFIRMED, kind: "ok" } },
      { what: "switching on with a step failed and the task's state unknown", from: NO,
        then: { post: { ok: false, msg: STEP_FAILED, supported: true } }, want: { checked: false, msg: STEP_FAILED, kind: "err" } },
      { what: "switching off with the request lost on the way", from: YES,
        then: { post: "abort" }, want: { checked: true, kind: "err" } },
    ];
    for (const c of cases) {
      await query(c.from, c.what);
      const start = await box();
      check(!start.disabled && start.checked === c.from.enabled,
        `${c.what}: a query answering enabled: ${c.from.enabled} left the box ${start.disabled ? "switched off" : onOff(start.checked)}`);
      if (start.disabled) continue;
      if (c.then.get) await query(c.then.get, c.what);
      else await click(c.then.post, c.what);
      const end = await box();
      check(end.checked === c.want.checked && (c.want.msg === undefined || end.msg === c.want.msg) && end.kind === c.want.kind,
        `${c.what}: the box ends ${onOff(end.checked)} with «${end.msg}» (${end.kind || "plain"}); wanted ${onOff(c.want.checked)}`
        + (c.want.msg === undefined ? "" : ` with «${c.want.msg}»`) + ` (${c.want.kind})`);
    }
    check(answers.length === 0, `start with Windows: ${answers.length} prepared answers were never asked for`);
  } finally {
    await page.unroute("**/api/autostart", scripted);
    await page.unroute("**/api/state", notDemo);
  }
  // The checks after this one want the demo as it is (and a page that was
  // told the program no longer answers has stopped its re-reads).
  await page.goto(url, { waitUntil: "load" });
  await page.waitForFunction(() => performance.getEntriesByName("qv-ready").length > 0);
}

// Everything a player meets, at one window size.
async function playerChecks(size) {
  const views = ["inicio", "eq", "cal", "spatial", "dyn", "mic", "hist", "keys", "sys"];
  // A 10,000-character A/B binding, and the window opened afresh at this size.
  await api("/api/prefs", { hotkeys: { ab: "Ctrl+" + "Q".repeat(10000) } });
  await page.goto("about:blank");
  await page.goto(url + "#inicio", { waitUntil: "load" });
  await page.waitForFunction(() => performance.getEntriesByName("qv-ready").length > 0);
  // ---- every menu entry in sight, nothing wider than the window, the on/off
  // button reachable, no technical text, no emoji, one decimal style, and a
  // tooltip wherever a line is cut
  await page.evaluate(() => scrollTo(0, 0));
  for (const v of views) check(await inView(`nav [data-go="${v}"]`), `${size}: the menu entry «${v}» is not in sight`);
  check(await inView("#power"), `${size}: the on/off button is off screen`);
  const kbd = await page.evaluate(() => { const k = document.getElementById("ab-key"); return { w: k.getBoundingClientRect().width, title: k.title, text: k.textContent }; });
  check(kbd.w < 200 && kbd.text.length <= 24 && kbd.title.startsWith("Ctrl+QQQ"), `${size}: the header's A/B key hint is not kept short: ${JSON.stringify({ w: kbd.w, n: kbd.text.length })}`);
  for (const v of views) {
    await go(v);
    await page.waitForTimeout(50);
    await noOverflow(`${v} at ${size}`);
    const bad = await page.evaluate((src) => {
      const out = [];
      const text = document.querySelector("main").innerText + document.querySelector("header").innerText;
      const tech = text.match(new RegExp(src));
      if (tech) out.push("technical text «" + tech[0] + "»");
      const emoji = text.match(/\p{Extended_Pictographic}/u);
      if (emoji) out.push("emoji " + emoji[0]);
      const comma = text.match(/\d,\d/);
      if (comma) out.push("decimal comma near «" + text.slice(Math.max(0, comma.index - 20), comma.index + 10) + "»");
      for (const el of document.querySelectorAll("main *, header *")) {
        if (!el.offsetParent || el.children.length && !el.matches("dd, .nm, .clip, .clip2, kbd, .badge")) continue;
        const cs = getComputedStyle(el);
        const cut = (cs.textOverflow === "ellipsis" || cs.webkitLineClamp !== "none") && (el.scrollWidth > el.clientWidth + 1 || el.scrollHeight > el.clientHeight + 1);
        if (cut && !el.closest("[title]:not([title=''])")) out.push("cut without tooltip: " + el.outerHTML.slice(0, 90));
      }
      return out;
    }, TECHNICAL.source);
    check(bad.length === 0, `${v} at ${size}: ${bad.slice(0, 4).join(" | ")}`);
  }

  // ---- preset icons are line icons; names keep to themselves
  await go("eq");
  const icons = await page.$$eval("#presets .preset", (l) => l.map((b) => !!b.querySelector(".nm svg path")));
  check(icons.length >= 8 && icons.every(Boolean), `${size}: a preset is drawn without its line icon`);
  const isolatedNames = await page.evaluate(() => {
    const rlo = (el) => el && el.textContent.includes("\u202e");
    const iso = (el) => !!el && getComputedStyle(el).unicodeBidi.includes("isolate");
    const holders = [document.querySelector('#presets [data-preset="u_3"] .nm'), document.querySelector('#uplist li[data-up="u_3"] .nm')];
    return holders.map((h) => !!h && rlo(h) && iso(Array.from(h.querySelectorAll("*")).find((e) => e.textContent.includes("\u202e") && e.children.length === 0)));
  });
  check(isolatedNames.every(Boolean), `${size}: the right-to-left preset name is not isolated: ${isolatedNames}`);
  if (size === "1280x800") {
    const cut = await page.evaluate(() => { const n = document.querySelector('#uplist li[data-up="u_2"] .nm'); return n.scrollWidth > n.clientWidth + 1 || n.scrollHeight > n.clientHeight + 1; });
    check(!cut, "«Mis pasos favoritos» is cut in the list of own presets at 1280 px");
  }

  // ---- the numbers under the bands are the gains in the include file
  const eq = { "31": 11, "63": -7.5, "125": 0.5, "250": 0, "500": 3, "1000": -12, "2000": 6.5, "4000": 0, "8000": 2, "16000": -4 };
  await api("/api/apply", { preset: "bass", intensity: 50, custom_eq: eq });
  await reread();
  // The calibration's bands come first in the include file; the ten bands follow.
  const inc = includeText();
  const calBands = Number(inc.match(/# Perfil calibrado \((\d+) filtros\)/)[1]);
  const written = {};
  for (const m of Array.from(inc.matchAll(/Filter: ON (LSC|PK|HSC) Fc (\d+) Hz Gain (-?[\d.]+) dB/g)).slice(calBands)) written[m[2]] = Number(m[3]);
  const at = { "31": "45", "16000": "11000" };
  for (const f of Object.keys(eq)) {
    const shown = await page.textContent(`#band-${f}-v`);
    const inFile = written[at[f] || f] || 0;
    check(Math.abs(Number(shown.replace("+", "")) - inFile) < 1e-9, `${size}: band ${f} shows ${shown}, the include file has ${inFile}`);
  }
  check(/puesto \+11\.0 dB/.test(await page.getAttribute("#band-31 >> xpath=..", "title")) && /al 50 % de intensidad/.test(await page.textContent("#bands-note")),
    `${size}: the set value of a scaled band is not shown`);

  // ---- the curve stays in view while a band moves
  await page.evaluate(() => window.QV_TIMING.gestureIdle = 600000);
  await page.evaluate(() => document.getElementById("band-2000").scrollIntoView({ block: "nearest" }));
  const curveBefore = await page.getAttribute("#plot-mini", "data-sig");
  await page.focus("#band-2000");
  await page.keyboard.press("ArrowUp");
  await page.keyboard.press("ArrowUp");
  check(await inView("#plot-mini") && await inView("#band-2000"), `${size}: the curve and the moving band are not in view together`);
  await until(async () => (await page.getAttribute("#plot-mini", "data-sig")) !== curveBefore, `${size}: the curve beside the bands does not follow the moving band`);
  await shot(`banda-${size}`);
  const pointsBefore = (await history()).length;
  const appliesBefore = applies.length;
  await page.keyboard.press("Tab");
  await until(async () => (await state()).custom_eq["2000"] === 7.5, `${size}: the band gesture did not apply its last value`);
  await until(async () => (await history()).length === pointsBefore + 1, `${size}: the band gesture left ${(await history()).length - pointsBefore} history points`);
  check(applies.length === appliesBefore + 1, `${size}: the band gesture sent ${applies.length - appliesBefore} applies`);
  await api("/api/apply", { custom_eq: {}, intensity: 100 });

  // ---- ten key presses are ten steps, one apply, one history point
  await api("/api/apply", { gain_db: 0 });
  await reread();
  const before = (await history()).length;
  const sent = applies.length;
  await page.evaluate(() => {
    window.gainSeen = [];
    document.getElementById("gain").addEventListener("input", (e) => window.gainSeen.push(Number(e.target.value)));
  });
  await page.focus("#gain");
  for (let i = 0; i < 10; i++) await page.keyboard.press("ArrowRight");
  await reread();   // the re-reads while the gesture lasts leave it alone
  const seen = await page.evaluate(() => window.gainSeen);
  check(JSON.stringify(seen) === JSON.stringify([0.5, 1, 1.5, 2, 2.5, 3, 3.5, 4, 4.5, 5]), `${size}: the slider went ${seen.join(", ")}`);
  check(Number(await page.inputValue("#gain")) === 5, `${size}: the slider jumped back to ${await page.inputValue("#gain")}`);
  check(applies.length === sent, `${size}: ${applies.length - sent} applies were sent in the middle of the key presses`);
  await page.keyboard.press("Tab");
  await until(async () => (await state()).gain_db === 5, `${size}: ten presses did not end at 5 dB`);
  await until(async () => (await history()).length === before + 1, `${size}: ten presses left ${(await history()).length - before} history points`);
  check(applies.length === sent + 1 && JSON.parse(applies[applies.length - 1]).gain_db === 5, `${size}: the presses sent ${applies.slice(sent).join(" ")}`);
  await page.evaluate(() => window.QV_TIMING.gestureIdle = 700);
  // A drag is one change too.
  const box = await page.locator("#intensity").boundingBox();
  const dragFrom = (await history()).length, dragSent = applies.length;
  await page.mouse.move(box.x + box.width * 0.3, box.y + box.height / 2);
  await page.mouse.down();
  for (let i = 1; i <= 8; i++) await page.mouse.move(box.x + box.width * (0.3 + 0.04 * i), box.y + box.height / 2);
  await page.mouse.up();
  const dragged = Number(await page.inputValue("#intensity"));
  await until(async () => (await state()).intensity === dragged, `${size}: the drag did not apply its last value ${dragged}`);
  await until(async () => (await history()).length === dragFrom + 1, `${size}: the drag left ${(await history()).length - dragFrom} history points`);
  check(applies.length === dragSent + 1, `${size}: the drag sent ${applies.length - dragSent} applies`);
  await api("/api/apply", { intensity: 100, gain_db: 0 });

  // ---- the balance goes where the slider points, and the page says so
  await go("cal");
  await api("/api/balance", { balance: 0 });
  await reread();
  await page.focus("#balance");
  await page.keyboard.press("ArrowLeft");
  await page.keyboard.press("ArrowLeft");
  await page.keyboard.press("Tab");
  await until(async () => (await api("/api/state")).profile.balance === 1, `${size}: two steps to the left did not give balance +1 (right channel lower)`);
  await waitMsg("c-calamt", /^Balance: más a la izquierda \(derecho −1\.0 dB\)\.$/, `${size}: balance message`);
  check(/izquierda/.test(await page.textContent("#balance-v")), `${size}: the balance label does not say left`);
  check(/Channel: R\r?\nPreamp: -1\.0 dB/.test(includeText()), `${size}: the include file does not lower the right channel`);
  await api("/api/balance", { balance: 0 });

  // ---- typing survives re-reads and server events, and keeps the focus
  await go("keys");
  // A combination not saved yet at this size.
  const letter = size === "1280x800" ? "K" : "J";
  await page.click('[data-rec="hk-preset_next"]');
  await page.keyboard.press("Control+Alt+" + letter);
  await page.fill("#pt-name", "");
  await page.type("#pt-name", "Equipo ");
  await api("/api/ab", { on: true });
  await api("/api/ab", { on: false });
  await reread(3);
  check(await page.inputValue("#hk-preset_next") === "Ctrl+Alt+" + letter, `${size}: the recorded hotkey was overwritten by a re-read`);
  check(await page.inputValue("#pt-name") === "Equipo ", `${size}: the name being typed was overwritten`);
  check(await page.evaluate(() => document.activeElement.id) === "pt-name", `${size}: a re-read moved the focus`);
  check(/Sin guardar/.test(await page.textContent("#hk-preset_next-st")), `${size}: the unsaved hotkey is not marked as such`);
  // ---- combinations are checked before saving
  for (const [typed, why] of [["Ctrl+Banana", /no es una combinación/], ["alt + ctrl + p", /ya es la de «Siguiente preset»/], ["Ctrl+A+B", /no es una combinación/]]) {
    await page.fill("#hk-preset_next", "Ctrl+Alt+P");
    await page.fill("#hk-ab", typed);
    check(why.test(await page.textContent("#hk-ab-st")) && (await page.getAttribute("#hk-ab", "aria-invalid")) === "true", `${size}: «${typed}» is not refused in the card: ${await page.textContent("#hk-ab-st")}`);
    const keysBefore = JSON.stringify((await api("/api/state")).hotkeys);
    await page.click("#hk-save");
    await waitMsg("c-hot", /Corrige los atajos marcados/, `${size}: saving «${typed}»`);
    check(JSON.stringify((await api("/api/state")).hotkeys) === keysBefore, `${size}: «${typed}» reached the program`);
  }
  await page.fill("#hk-preset_next", "Ctrl+Alt+" + letter);
  await page.fill("#hk-ab", "ctrl+shift+f9");
  await page.click("#hk-save");
  await waitMsg("c-hot", /Atajos guardados\. En el modo demostración no se registran en Windows\./, `${size}: saving valid hotkeys`);
  const hk = (await api("/api/state")).hotkeys;
  check(hk.preset_next.key === "Ctrl+Alt+" + letter && hk.ab.key === "Ctrl+Shift+F9", `${size}: saved hotkeys ${JSON.stringify(hk)}`);
  await reread();
  const st = await page.textContent("#hk-ab-st");
  check(/Modo demostración/.test(st) && !/Activo en todo Windows/.test(st), `${size}: the demo claims a registered hotkey: ${st}`);
  await page.press("#pt-name", "Tab");
  await until(async () => (await api("/api/state")).party.name === "Equipo ", `${size}: the typed party name was not saved`);
  // The voice-detection control is inactive with push-to-talk.
  await page.selectOption("#pt-mode", "ptt");
  await until(() => page.isDisabled("#pt-vad"), `${size}: the voice detection stays live in push-to-talk mode`);
  check(await page.evaluate(() => getComputedStyle(document.getElementById("pt-vad-field")).opacity < 0.8), `${size}: the voice detection does not look inactive`);
  await shot(`atajos-${size}`);
  await page.selectOption("#pt-mode", "voz");
  await until(() => page.isEnabled("#pt-vad"), `${size}: the voice detection stays inactive in voice mode`);
  // The rename box of an own preset survives a re-read that rebuilds the list.
  await go("eq");
  await page.click('#uplist li[data-up="u_2"] button:has-text("Renombrar")');
  await page.keyboard.press("End");
  await page.keyboard.type(" nuevos");
  await api("/api/apply", { preset: "u_2" });
  await api("/api/apply", { preset: "bass" });
  await reread(3);
  const ren = await page.evaluate(() => ({ value: document.activeElement.value, fk: document.activeElement.dataset.fk }));
  check(ren.fk === "up-name-u_2" && ren.value === "Mis pasos favoritos nuevos", `${size}: the rename box lost what was typed or the focus: ${JSON.stringify(ren)}`);
  await page.keyboard.press("Escape");

  // ---- history: newest first, the rest on demand, the reply in the entry
  await go("hist");
  const listed = await page.$$eval("#hist > li[data-point]", (l) => l.map((x) => Number(x.dataset.point)));
  const all = await history();
  check(listed.length === 20 && listed[0] === all[0].id, `${size}: the history lists ${listed.length} points starting at ${listed[0]}`);
  check(await page.isVisible("#hist-more"), `${size}: no way to see the older points`);
  await page.click("#hist-more");
  await until(async () => (await page.$$("#hist > li[data-point]")).length === 40, `${size}: «Ver más» did not show 20 more points`);
  const old = all[30];
  await page.click(`#hist li[data-point="${old.id}"] > button`);
  await page.waitForFunction((id) => /Listo: volviste a/.test(document.querySelector(`#hist li[data-point="${id}"] > .msg`).textContent), old.id, { timeout: 15000 })
    .catch(() => check(false, `${size}: the revert's reply is not next to the clicked entry`));
  check(await inView(`#hist li[data-point="${old.id}"] > .msg`), `${size}: the revert's reply is off screen`);
  check((await page.evaluate(() => document.activeElement.dataset.fk)) === "hist-" + old.id, `${size}: the focus left the clicked entry`);
  await page.waitForSelector("#hist li.undone");
  for (const sel of ["#hist li.undone .t", "#hist li.undone .when", "#hist li.undone ul li", "#hist li.undone .badge"]) {
    const c = await contrastOf(sel);
    check(c !== null && c >= 4.5, `${size}: ${sel} has contrast ${c && c.toFixed(2)}`);
  }
  await shot(`historial-${size}`);
  // A right-to-left name in a history line turns nothing after it around.
  await api("/api/apply", { preset: "u_3" });
  await api("/api/apply", { preset: "bass" });
  await reread();
  const bidi = await page.evaluate(() => {
    const li = Array.from(document.querySelectorAll("#hist ul li")).find((x) => x.textContent.includes("\u202e") && x.textContent.includes("→"));
    if (!li) return "no line";
    const name = Array.from(li.querySelectorAll("bdi")).find((b) => b.textContent.includes("\u202e"));
    if (!name) return "not isolated";
    const text = li.lastChild.nodeType === 3 ? li.lastChild : null;
    const arrowNode = Array.from(li.childNodes).find((n) => n.nodeType === 3 && n.textContent.includes("→"));
    const r = document.createRange();
    const at = arrowNode.textContent.indexOf("→");
    r.setStart(arrowNode, at);
    r.setEnd(arrowNode, at + 1);
    return r.getBoundingClientRect().left >= name.getBoundingClientRect().right - 1 ? "ok" : "arrow drawn inside the name";
  });
  check(bidi === "ok", `${size}: right-to-left name in the history: ${bidi}`);
  await go("inicio");
  check(await page.evaluate(() => Array.from(document.querySelectorAll("#summary bdi")).some((b) => b.textContent === "Bass Boost")), `${size}: the summary does not isolate the preset name`);

  // ---- primary buttons are readable
  for (const sel of ["#hk-save", "#up-save", "#cal-save", "#rec", "#ptt-save"]) {
    const c = await contrastOf(sel);
    check(c !== null && c >= 4.5, `${size}: primary button ${sel} has contrast ${c && c.toFixed(2)}`);
  }

  // ---- the demo claims nothing: links, start with Windows, updates
  await go("sys");
  const upd = await page.textContent("#upd-info");
  check(!/Error|No se pudo comprobar/.test(upd), `${size}: updates show a failure before anything was asked: ${upd}`);
  check(await page.isDisabled("#autostart") && !/os error|No such file/.test(await msgOf("c-auto").textContent()), `${size}: start with Windows shows a raw error or a live box`);
  await page.click('#c-links [data-open="morvane"]');
  await waitMsg("c-links", /Modo demostración: aquí no se abre nada/, `${size}: link button`);
  // «Buscar ahora» says that a check ran and how it ended.
  await page.click("#upd-check");
  await page.waitForFunction(() => { const m = document.querySelector("#c-upd .msg"); return m.textContent && !m.classList.contains("busy"); }, null, { timeout: 30000 })
    .catch(() => check(false, `${size}: «Buscar ahora» never told its outcome`));
  const out = await msgOf("c-upd").textContent();
  check(/^No se pudo buscar: en el modo demostración no hay servidor de actualizaciones\.$/.test(out), `${size}: the check's outcome reads «${out}»`);
  await page.route("**/api/update", (route) => {
    const base = { current: "2.0.83", pct: 0, msg: "", auto: true, last_check: 1797550000, available: false, latest: null, dismissed: null, can_install: false, blocked: null, result: null, page: "https://example.invalid" };
    route.fulfill({ json: { ...base, phase: route.request().method() === "POST" ? "checking" : "uptodate" } });
  });
  await page.click("#upd-check");
  await waitMsg("c-upd", /^Búsqueda hecha \(.+\): ya tienes la última versión\.$/, `${size}: a check that found nothing new`);
  await page.unroute("**/api/update");
  await shot(`sistema-${size}`);
}

try {
  // ---------------------------------------------------------------- load
  // The first load is a cold one, in a fresh browser profile, as when the
  // program opens its window; then warm loads, as when a player reopens the
  // window, the best of three, so that a busy machine does not decide the
  // figure.
  let best = null;
  for (let i = 0; i < 4; i++) {
    await page.goto(url, { waitUntil: "load" });
    await page.waitForFunction(() => performance.getEntriesByName("qv-ready").length > 0);
    const t = await page.evaluate(() => ({
      load: performance.getEntriesByType("navigation")[0].loadEventEnd,
      ready: performance.getEntriesByName("qv-ready")[0].startTime,
    }));
    if (i === 0) log(`cold load: page loaded in ${t.load.toFixed(0)} ms, state shown after ${t.ready.toFixed(0)} ms`);
    if (i > 0 && (!best || t.ready < best.ready)) best = t;
  }
  log(`page loaded in ${best.load.toFixed(0)} ms, state shown after ${best.ready.toFixed(0)} ms`);
  // A figure to read, not a verdict: how fast the page comes is a matter for
  // a benchmark, and a busy machine would decide a timed check here.
  log(`page load goal 300 ms: ${best.load < 300 && best.ready < 300 ? "met" : "not met on this run"}`);
  await firstStateChecks();
  await staleReadChecks();
  await autostartChecks();
  check((await page.title()).startsWith("QV Audio"), "title: " + (await page.title()));
  check(!/__TOKEN__|__VERSION__/.test(await page.content()), "placeholders left in the page");
  check(await page.isVisible("#demo"), "the demo badge is not shown");
  await shot("inicio-1280x800");
  await labelled("inicio");

  // ---------------------------------------------------------------- texts from the state are text
  // The seeded user preset has a 10,000-character name that holds markup.
  await go("eq");
  const longLi = page.locator('#uplist li[data-up="u_1"]');
  check((await longLi.count()) === 1, "the seeded user preset is not listed");
  check(await page.evaluate(() => !document.querySelector("#v-eq img, #v-eq b.injected")), "markup from a preset name became elements");
  check((await longLi.textContent()).includes("<b class=\"injected\">"), "the preset name is not shown as text");
  const widths = await page.evaluate(() => {
    const li = document.querySelector('#uplist li[data-up="u_1"]'), card = document.getElementById("c-user");
    const btn = document.querySelector('#presets [data-preset="u_1"]'), grid = document.getElementById("presets");
    return { li: li.getBoundingClientRect().right, card: card.getBoundingClientRect().right, btn: btn.getBoundingClientRect().right, grid: grid.getBoundingClientRect().right };
  });
  check(widths.li <= widths.card && widths.btn <= widths.grid + 1, "the long preset name breaks out of its card: " + JSON.stringify(widths));
  await noOverflow("eq view with a 10,000-character preset name");
  // Choosing it puts the name into the history and the preset description too.
  await page.click('#presets [data-preset="u_1"]');
  await waitMsg("c-presets", /^Aplicado\.$/, "choosing the long-named preset");
  await noOverflow("eq view with the long-named preset chosen");
  await shot("ecualizador-1280x800");

  // ---------------------------------------------------------------- presets and the curve
  const sig0 = await page.getAttribute("#plot-eq", "data-sig");
  await page.click('#presets [data-preset="bass"]');
  await waitMsg("c-presets", /^Aplicado\.$/, "preset apply");
  check((await state()).preset === "bass", "the preset did not reach the state");
  check(await page.getAttribute('#presets [data-preset="bass"]', "aria-pressed") === "true", "the chosen preset is not marked");
  check(await page.getAttribute("#plot-eq", "data-sig") !== sig0, "the curve plot did not change with the preset");
  check((await page.locator("#plot-eq path.total").count()) === 1, "the curve plot has no line");

  // Keyboard on a slider: each arrow previews and applies.
  const previews = [];
  page.on("request", (r) => { if (r.url().endsWith("/api/preview")) previews.push(r.postData()); });
  await page.focus("#intensity");
  await page.keyboard.press("ArrowLeft");
  await until(async () => (await state()).intensity === 95, "the intensity slider did not apply 95");
  await until(async () => previews.some((b) => b.includes('"intensity":95')), "moving the intensity slider asked for no preview");
  await page.focus("#band-1000");
  await page.keyboard.press("ArrowUp");
  await page.keyboard.press("ArrowUp");
  await until(async () => (await state()).custom_eq["1000"] === 1, "the 1 kHz band did not apply +1 dB");
  await until(() => page.isEnabled("#eq-reset"), "«Volver al preset» stays disabled with an own curve");
  await page.click("#eq-reset");
  await until(async () => Object.keys((await state()).custom_eq).length === 0, "«Volver al preset» did not clear the own curve");
  await page.focus("#gain");
  await page.keyboard.press("ArrowRight");
  await until(async () => (await state()).gain_db === 0.5, "the extra volume slider did not apply");

  // ---------------------------------------------------------------- user presets
  await page.fill("#up-name", "   ");
  await page.click("#up-save");
  await waitMsg("c-user", /Ponle un nombre a tu preset\./, "empty preset name");
  check(await msgOf("c-user").evaluate((e) => e.classList.contains("err")), "the failure is not shown as an error");
  check(!(await msgOf("c-presets").textContent()).includes("Ponle"), "the failure landed in another card");
  await page.fill("#up-name", "Mi prueba");
  await page.press("#up-name", "Enter");
  await waitMsg("c-user", /^Aplicado\.$/, "save user preset");
  const st1 = await state();
  const mine = Object.entries(st1.user_presets).find(([, p]) => p.name === "Mi prueba");
  check(mine && st1.preset === mine[0], "the saved user preset is not selected");
  if (mine) {
    const id = mine[0];
    check(await page.getAttribute(`#presets [data-preset="${id}"]`, "aria-pressed") === "true", "the saved preset is not marked in the preset grid");
    await page.click(`#uplist li[data-up="${id}"] button:has-text("Renombrar")`);
    await page.fill(`#uplist li[data-up="${id}"] input`, "Pasos lejanos");
    await page.press(`#uplist li[data-up="${id}"] input`, "Enter");
    await waitMsg("c-user", /Nombre cambiado\./, "rename");
    check((await state()).user_presets[id].name === "Pasos lejanos", "rename did not reach the state");
    await page.click(`#uplist li[data-up="${id}"] button:has-text("Borrar")`);
    await page.click(`#uplist li[data-up="${id}"] button:has-text("Pulsa otra vez")`);
    await waitMsg("c-user", /Preset borrado\./, "delete");
    check(!((await state()).user_presets || {})[id], "delete did not reach the state");
  }

  // ---------------------------------------------------------------- A/B, from the page and from the hotkey
  const abBefore = await page.getAttribute("#ab", "aria-pressed");
  await page.click("#ab");
  await until(async () => (await page.getAttribute("#ab", "aria-pressed")) !== abBefore, "the A/B button did not switch");
  // The hotkey reaches the program, not the page: the page learns it from the event stream.
  const abNow = await page.getAttribute("#ab", "aria-pressed");
  await api("/api/ab", { on: abNow !== "true" });
  await until(async () => (await page.getAttribute("#ab", "aria-pressed")) !== abNow, "the A/B event from outside the page did not arrive");
  check(/A\/B: escuchando/.test(await page.textContent("#toast")), "the A/B event is not announced");
  if ((await page.getAttribute("#ab", "aria-pressed")) === "true") await page.click("#ab");

  // ---------------------------------------------------------------- on, off and the history
  // Every apply switches the processing on.
  check((await state()).active === true, "applies did not activate QV Audio");
  await until(async () => /Activo/.test(await page.textContent("#st-active")), "the header does not say active");
  await go("hist");
  await page.waitForSelector("#hist li[data-point]");
  const points = await page.$$eval("#hist li[data-point]", (l) => l.map((x) => Number(x.dataset.point)));
  check(points.length >= 5, "history lists " + points.length + " points");
  const bassPoint = (await api("/api/history")).events.find((e) => e.title === "Preset: Bass Boost");
  check(!!bassPoint, "no history point for the Bass Boost change");
  if (bassPoint) {
    await page.click(`#hist li[data-point="${bassPoint.id}"] > button`);
    await page.waitForFunction((id) => /Listo: volviste a/.test(document.querySelector(`#hist li[data-point="${id}"] > .msg`).textContent), bassPoint.id, { timeout: 15000 })
      .catch(() => check(false, "the revert's message is not shown in the clicked entry"));
    check((await state()).preset === "bass", "the revert did not bring Bass Boost back");
    await until(async () => (await page.getAttribute(`#hist li[data-point="${bassPoint.id}"]`, "class")).includes("cur"), "the reverted point is not marked current");
  }
  const tallest = await page.$$eval("#hist > li", (l) => Math.max(...l.map((x) => x.getBoundingClientRect().height)));
  check(tallest < 200, `a history row is ${tallest} px high (the long preset name is not kept short)`);
  await noOverflow("history with the long preset name");
  await shot("historial-1280x800");
  await page.click("#power");
  await until(async () => (await state()).active === false, "«Apagar» did not switch QV Audio off");
  await until(async () => /estado inicial/.test(await page.textContent("#toast")), "switching off did not say what happened");
  await until(async () => /Apagado/.test(await page.textContent("#st-active")), "the header does not say off");
  check((await api("/api/history")).current === 0, "after switching off the history still has a current point");
  await page.click("#power");
  await until(async () => (await state()).active === true, "«Encender» did not activate");
  await until(async () => /Activo/.test(await page.textContent("#st-active")), "the header does not say active again");

  // ---------------------------------------------------------------- output device and Equalizer APO
  await go("inicio");
  const speakers = "{0.0.0.00000000}.{9a8b7c6d-1111-4222-8333-444455556666}";
  await page.selectOption("#device", speakers);
  // Spatial audio on an 8-channel output with a head that is not installed fails.
  await page.waitForFunction(() => { const m = document.querySelector("#c-device .msg"); return m.classList.contains("err") && m.textContent.length > 3; }, null, { timeout: 20000 })
    .catch(() => check(false, "the failed apply on the 7.1 output shows no message where the device was chosen"));
  log("failed apply: " + (await msgOf("c-device").textContent()));
  check((await state()).device !== speakers, "the refused device was stored");
  check((await page.inputValue("#device")) !== speakers, "after the failed apply the device list still shows the refused device");
  await page.click("#dev-refresh");
  await waitMsg("c-device", /Lista de dispositivos actualizada/, "device refresh");
  // The demo opens nothing and says so.
  await page.click("#eq-download");
  await waitMsg("c-eqapo", /Modo demostración: aquí no se abre nada/, "Equalizer APO download");
  await page.click("#eq-selector");
  await waitMsg("c-eqapo", /Modo demostración: aquí no se abre nada/, "Equalizer APO selector");
  check((await page.textContent("#warnings")).includes("QV Spatial también hace 3D"), "the route warning of the state is not shown");

  // ---------------------------------------------------------------- spatial
  await go("spatial");
  await page.selectOption("#sp-head", "ku100");
  await until(async () => (await state()).hrir_head === "ku100", "head choice did not apply");
  await until(async () => (await page.textContent("#sp-head-cred")).includes("KU100"), "the head's credit is not shown");
  await page.check('#sp-layouts input[value="b"]');
  await until(async () => (await state()).hrir_layout === "b", "layout choice did not apply");
  await until(async () => (await page.textContent("#spk")).includes("110°"), "the speaker diagram did not follow the layout");
  await page.selectOption("#sp-room", "pequena");
  await until(async () => (await state()).hrir_room === "pequena", "room choice did not apply");
  await page.check('input[name="sp-route"][value="windows"]');
  await until(async () => (await state()).sp_route === "windows", "route choice did not apply");
  await page.focus("#sp-fb");
  await page.keyboard.press("ArrowRight");
  await until(async () => (await state()).virt_fb > 0, "front/back contrast did not apply");
  await page.uncheck("#sp-on");
  await until(async () => (await state()).spatial_on === false, "spatial switch did not apply");
  await shot("espacial-1280x800");

  // ---------------------------------------------------------------- dynamics
  await go("dyn");
  await page.uncheck("#dyn-on");
  await until(async () => (await state()).dyn_on === false, "dynamics switch did not apply");
  // Switched off, its amounts look and are inactive.
  await until(() => page.evaluate(() => ["dyn-steps", "dyn-floor"].every((id) => document.getElementById(id).disabled)
    && getComputedStyle(document.getElementById("dyn-params")).opacity < 0.8), "the dynamics sliders stay live while the dynamics is off");
  await shot("dinamica-apagada-1280x800");
  await page.check("#dyn-on");
  await until(async () => (await state()).dyn_on === true, "dynamics switch did not apply again");
  await until(() => page.isEnabled("#dyn-steps"), "the dynamics sliders stay inactive once it is on");
  await page.focus("#dyn-steps");
  await page.keyboard.press("ArrowRight");
  await until(async () => (await state()).dyn.steps === 0.75, "footstep amount did not apply");

  // ---------------------------------------------------------------- calibration
  await go("cal");
  previews.length = 0;
  await page.selectOption("#hp-type", "diadema_graves");
  check(await page.inputValue("#cal-80") === "-3", "the headphone type did not set its starting points");
  await until(async () => previews.some((b) => b.includes('"points"')), "the calibration points asked for no preview");
  await page.fill("#cal-name", "Mis HyperX");
  await page.click("#cal-save");
  await waitMsg("c-cal", /Perfil guardado/, "calibration save");
  const prof = (await api("/api/state")).profile;
  check(prof.name === "Mis HyperX" && prof.cal_points["80"] === -3 && prof.hp_type === "diadema_graves", "the profile did not reach the state: " + JSON.stringify(prof));
  // The balance slider stands where the sound goes: to the left lowers the
  // right channel, which is a positive balance.
  await page.focus("#balance");
  await page.keyboard.press("ArrowLeft");
  await until(async () => (await api("/api/state")).profile.balance === 0.5, "balance to the left did not lower the right channel");
  await page.focus("#cal-amount");
  await page.keyboard.press("ArrowRight");
  await until(async () => (await state()).cal_amount === 65, "calibration amount did not apply");

  // ---------------------------------------------------------------- microphone
  const meterReplies = [];
  await page.route("**/api/voz/meter", async (route) => {
    try {
      const res = await route.fetch();
      const body = await res.json();
      meterReplies.push({ at: Date.now(), body });
      await route.fulfill({ response: res, json: body });
    } catch { /* a poll still in flight when the route was removed */ }
  });
  // Leaving and coming back quickly must not start a second poll.
  await go("mic");
  await go("inicio");
  await go("mic");
  const t0 = Date.now();
  // Polling goes on (at least a few replies come, however slow the machine),
  // and only one poll runs: a second one would double the rate, which a busy
  // machine can only lower.
  const since = () => meterReplies.filter((m) => m.at >= t0).length;
  for (const until = Date.now() + 60000; since() < 4 && Date.now() < until; ) await page.waitForTimeout(100);
  check(since() >= 4, "the meters are not polled");
  await page.waitForTimeout(1500);
  const rate = since() / ((Date.now() - t0) / 1000);
  check(rate <= 14, `meters polled ${rate.toFixed(1)} times a second`);
  // The bars show a reply that just came (polling goes on while we look);
  // the demo has no level of its own and says so.
  const shown = await page.evaluate(() => ({
    inText: document.querySelector("#m-in .num").textContent,
    inWidth: parseFloat(document.querySelector("#m-in .fill").style.width),
    appHidden: document.getElementById("app-level-row").hidden,
    appNote: document.getElementById("app-level-note").textContent,
  }));
  const recent = meterReplies.slice(-3).map((m) => m.body);
  const last = recent[recent.length - 1];
  const barFor = (db) => Math.max(0, Math.min(1, (db + 60) / 60)) * 100;
  check(recent.some((r) => r.meter && Math.abs(barFor(r.meter.in) - shown.inWidth) < 0.01), `input bar ${shown.inWidth}% matches none of ${recent.map((r) => r.meter && r.meter.in).join(", ")} dB`);
  check(last.app === null && shown.appHidden && /no hay nivel real del micrófono/.test(shown.appNote), "the demo's missing level is not said plainly: " + JSON.stringify(shown));
  await page.unroute("**/api/voz/meter");
  await page.check("#voz-on");
  await until(async () => (await api("/api/voz")).voz.on === true, "microphone filters did not switch on");
  await page.click('#voz-presets [data-voz="grito"]');
  await until(async () => (await api("/api/voz")).voz.preset === "grito", "voice preset did not apply");
  await page.focus("#vz-gain");
  await page.keyboard.press("ArrowRight");
  await until(async () => { const v = (await api("/api/voz")).voz; return v.preset === "propio" && v.p.gain === 0.5; }, "a fine setting did not switch to the own preset");
  await until(async () => (await page.getAttribute('#voz-presets [data-voz="propio"]', "aria-pressed")) === "true", "the own voice preset is not marked");
  await page.uncheck("#vz-lim_on");
  await until(async () => (await api("/api/voz")).voz.p.lim_on === 0, "limiter switch did not apply");
  await shot("microfono-1280x800");
  await page.click("#rec");
  await page.waitForSelector("#rec-out:not([hidden])", { timeout: 15000 });
  for (const which of ["antes", "despues"]) {
    const src = await page.getAttribute(`#rec-${which}`, "src");
    const got = await page.evaluate(async (s) => { const r = await fetch(s); return { status: r.status, size: (await r.arrayBuffer()).byteLength }; }, src);
    check(got.status === 200 && got.size === 160044, `${which} clip: ${JSON.stringify(got)}`);
  }
  await diagnosisChecks();

  // ---------------------------------------------------------------- hotkeys, push-to-talk, party
  await go("keys");
  let meterAsks = 0;
  const countMeter = (r) => { if (r.url().includes("/api/voz/meter")) meterAsks++; };
  page.on("request", countMeter);
  await page.waitForTimeout(600);
  page.off("request", countMeter);
  check(meterAsks === 0, `meters still polled ${meterAsks} times after leaving the microphone view`);
  await page.click('[data-rec="hk-ab"]');
  await page.keyboard.press("Control+Shift+F9");
  check(await page.inputValue("#hk-ab") === "Ctrl+Shift+F9", "recording a combination gave " + (await page.inputValue("#hk-ab")));
  await page.click("#hk-save");
  await waitMsg("c-hot", /Atajos guardados\./, "hotkeys");
  await until(async () => (await page.textContent("#ab-key")) === "Ctrl+Shift+F9", "the header does not show the new A/B hotkey");
  await page.fill("#ptt", "F13");
  await page.click("#ptt-save");
  await waitMsg("c-ptt", /Tecla para hablar: F13/, "push-to-talk key");
  await page.selectOption("#ov-pos", "tr");
  await until(async () => (await api("/api/state")).party.overlay.pos === "tr", "overlay position did not apply");
  await page.fill("#pt-name", "Ondrel");
  await page.press("#pt-name", "Tab");
  await until(async () => (await api("/api/state")).party.name === "Ondrel", "party name did not apply");
  await shot("atajos-1280x800");

  // ---------------------------------------------------------------- system
  await go("sys");
  await page.waitForFunction(() => document.querySelector("#c-upd .msg").textContent || document.querySelector("#upd-info dd"));
  const upd = await api("/api/update");
  if (typeof upd.phase !== "string") await waitMsg("c-upd", new RegExp(upd.msg.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")), "update stand-in message");
  // Until the updater is built its route answers a stand-in; the install
  // flow with its progress is played here by a scripted route.
  const base = { current: "2.0.83", pct: 0, msg: "", auto: true, last_check: 1797550000, available: true,
    latest: { version: "2.0.90", signed: true, changes: [{ md: "x", notes_html: "<p>Pasos más claros</p>" }] },
    dismissed: null, can_install: true, blocked: null, result: null, page: "https://example.invalid" };
  let polls = -1;  // status reads since the install started
  await page.route("**/api/update", (route) => {
    const req = route.request();
    if (req.method() === "POST") {
      const body = JSON.parse(req.postData() || "{}");
      if (body.action !== "install") return route.fulfill({ json: { ...base, phase: "available" } });
      polls = 0;
      return route.fulfill({ json: { ...base, phase: "downloading", msg: "Descargando…", ok: true } });
    }
    if (polls < 0) return route.fulfill({ json: { ...base, phase: "available" } });
    polls++;
    const phase = polls <= 3 ? "downloading" : "installing";
    return route.fulfill({ json: { ...base, phase, pct: phase === "installing" ? 100 : 40, msg: phase === "installing" ? "Instalando: QV Audio se cerrará y volverá a abrir en unos segundos…" : "" } });
  });
  await go("inicio");
  await go("sys");
  await page.waitForSelector("#upd-install:not([hidden])");
  check(await page.isEnabled("#upd-install"), "an installable update cannot be installed from the page");
  check((await page.frameLocator("#upd-notes iframe").locator("p").textContent()) === "Pasos más claros", "the release notes are not shown");
  await page.click("#upd-install");
  await until(async () => !(await page.isHidden("#upd-progress")) && (await page.getAttribute("#upd-progress", "aria-valuenow")) === "40", "the download progress is not shown");
  await until(async () => /Instalando/.test(await page.textContent("#upd-info")), "the installing phase is not shown");
  await page.unroute("**/api/update");
  await go("inicio");
  await go("sys");
  // Start with Windows is not available in the demo: said once, plainly, with
  // the box switched off.
  await until(async () => (await page.isDisabled("#autostart")) && !(await page.isChecked("#autostart"))
    && /modo demostración/.test(await msgOf("c-auto").textContent()), "start with Windows does not say plainly that the demo lacks it");
  const manualReply = await api("/api/manual?lang=es");
  await until(async () => (await page.isDisabled("#manual-read")) === (manualReply.ok !== true), "«Leer aquí» does not follow whether the manual exists");
  // A manual with markup is shown in a sandboxed frame where no script runs.
  await page.route("**/api/manual?*", (route) => route.fulfill({ json: { ok: true, lang: "es", html: '<h2 id="x">Prueba del manual</h2><script>parent.document.title = "tomada"</script>', toc: [], version: "2.0.83", date: "", txt: { title: "Manual de usuario" } } }));
  await page.selectOption("#manual-lang", "en");
  await until(() => page.isEnabled("#manual-read"), "the manual reply did not enable «Leer aquí»");
  await page.click("#manual-read");
  await until(async () => (await page.frameLocator("#manual-frame").locator("h2").textContent().catch(() => "")) === "Prueba del manual", "the manual is not shown in the page");
  check((await page.title()).startsWith("QV Audio"), "a script in the manual ran in the page");
  await page.click("#manual-read");
  await page.unroute("**/api/manual?*");
  await page.selectOption("#manual-lang", "es");
  const popup = context.waitForEvent("page");
  await page.click("#manual-open");
  const man = await popup;
  await man.waitForLoadState();
  check(new URL(man.url()).pathname === "/manual", "the manual opened at " + man.url());
  await man.close();
  await page.click("#manual-pdf");
  await page.waitForFunction(() => { const t = document.querySelector("#c-manual .msg").textContent; return t && !/Creando/.test(t); }, null, { timeout: 100000 });
  log("manual PDF: " + (await msgOf("c-manual").textContent()));
  await page.click('#c-links [data-open="ai"]');
  await waitMsg("c-links", /Modo demostración: aquí no se abre nada/, "maker's link in the demo");
  await shot("sistema-1280x800");

  // ---------------------------------------------------------------- keyboard alone
  await page.goto(url + "#inicio", { waitUntil: "load" });
  await page.waitForFunction(() => performance.getEntriesByName("qv-ready").length > 0);
  const seen = [];
  let focusOk = true;
  for (let i = 0; i < 14; i++) {
    await page.keyboard.press("Tab");
    const f = await page.evaluate(() => {
      const e = document.activeElement;
      const cs = getComputedStyle(e);
      return { id: e.id || e.dataset.go || e.textContent.trim().slice(0, 20), outline: cs.outlineStyle !== "none" && parseFloat(cs.outlineWidth) >= 2 };
    });
    seen.push(f.id);
    if (!f.outline) focusOk = false;
  }
  check(focusOk, "a focused control shows no focus ring: " + seen.join(", "));
  check(seen.includes("ab") && seen.includes("power") && seen.includes("eq"), "Tab does not reach the header and the sections: " + seen.join(", "));
  // Go to the equalizer and choose a preset with the keyboard alone.
  await page.focus('nav [data-go="eq"]');
  await page.keyboard.press("Enter");
  await page.waitForSelector("#v-eq:not([hidden])");
  await page.focus('#presets [data-preset="competitivo"]');
  await page.keyboard.press("Space");
  await until(async () => (await state()).preset === "competitivo", "Space on a preset did not apply it");

  // ---------------------------------------------------------------- a small window
  await page.setViewportSize({ width: 800, height: 600 });
  for (const v of ["inicio", "eq", "cal", "spatial", "dyn", "mic", "hist", "keys", "sys"]) {
    await go(v);
    await page.waitForTimeout(150);
    await noOverflow(`${v} at 800x600`);
    await labelled(`${v} at 800x600`);
    if (["inicio", "eq", "mic", "sys"].includes(v)) await shot(`${v}-800x600`);
  }
  await page.setViewportSize({ width: 1280, height: 800 });
  for (const v of ["cal", "dyn", "keys"]) { await go(v); await noOverflow(`${v} at 1280x800`); await labelled(`${v} at 1280x800`); }

  // ---------------------------------------------------------------- the player's checks at both sizes
  for (const [w, hgt] of [[1280, 800], [800, 600]]) {
    await page.setViewportSize({ width: w, height: hgt });
    await playerChecks(`${w}x${hgt}`);
  }
  await page.setViewportSize({ width: 1280, height: 800 });

  // ---------------------------------------------------------------- quit from the page
  await go("sys");
  await page.click("#quit");
  await page.click("#quit");
  await waitMsg("c-quit", /se está cerrando/, "quit");
} catch (e) {
  check(false, "exception: " + (e && e.stack ? e.stack : e));
} finally {
  check(iconAsked && !icoAsked, `page icon: /img/favicon.png asked ${iconAsked}, /favicon.ico asked ${icoAsked}`);
  check(foreign.length === 0, "requests to other hosts: " + foreign.join(", "));
  check(failed.length === 0, "failed requests: " + failed.join(", "));
  check(pageErrors.length === 0, "page errors: " + pageErrors.join("; "));
  await context.close();
  rmSync(profile, { recursive: true, force: true });
}
if (failures) {
  console.error(`web_page: ${failures} failure(s)`);
  process.exit(1);
}
log("all checks passed; screenshots in " + artifacts);
