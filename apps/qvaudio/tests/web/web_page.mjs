// The page of a running demo program, used as a player would use it, in
// headless Chromium: every control goes through the API and the page shows
// the result, failures show their message where the user acted, server
// events arrive, the page works with the keyboard alone and at two window
// sizes, loads quickly and asks no other host for anything.
// Usage: node web_page.mjs URL ARTIFACT_DIR
import { createRequire } from "node:module";
import { mkdtempSync, rmSync, mkdirSync } from "node:fs";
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

const page = context.pages()[0] || (await context.newPage());
page.on("pageerror", (e) => pageErrors.push(String(e)));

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

try {
  // ---------------------------------------------------------------- load
  // Warm loads, as when a player reopens the window; the best of three, so
  // that a busy machine does not decide the figure.
  let best = null;
  for (let i = 0; i < 4; i++) {
    await page.goto(url, { waitUntil: "load" });
    await page.waitForFunction(() => performance.getEntriesByName("qv-ready").length > 0);
    const t = await page.evaluate(() => ({
      load: performance.getEntriesByType("navigation")[0].loadEventEnd,
      ready: performance.getEntriesByName("qv-ready")[0].startTime,
    }));
    if (i > 0 && (!best || t.ready < best.ready)) best = t;
  }
  log(`page loaded in ${best.load.toFixed(0)} ms, state shown after ${best.ready.toFixed(0)} ms`);
  check(best.load < 300 && best.ready < 300, `page load ${best.load.toFixed(0)} ms / state ${best.ready.toFixed(0)} ms, limit 300 ms`);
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
    await page.click(`#hist li[data-point="${bassPoint.id}"] button`);
    await waitMsg("c-hist", /Listo: volviste a/, "revert");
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
  await page.click("#eq-download");
  await waitMsg("c-eqapo", /página oficial de Equalizer APO/, "Equalizer APO download");
  await page.click("#eq-selector");
  await waitMsg("c-eqapo", /Marca tus audífonos/, "Equalizer APO selector");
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
  await page.focus("#balance");
  await page.keyboard.press("ArrowLeft");
  await until(async () => (await api("/api/state")).profile.balance === -0.5, "balance did not apply");
  await page.focus("#cal-amount");
  await page.keyboard.press("ArrowRight");
  await until(async () => (await state()).cal_amount === 65, "calibration amount did not apply");

  // ---------------------------------------------------------------- microphone
  const meterReplies = [];
  await page.route("**/api/voz/meter", async (route) => {
    const res = await route.fetch();
    const body = await res.json();
    meterReplies.push({ at: Date.now(), body });
    await route.fulfill({ response: res, json: body });
  });
  // Leaving and coming back quickly must not start a second poll.
  await go("mic");
  await go("inicio");
  await go("mic");
  const t0 = Date.now();
  await page.waitForTimeout(1500);
  const rate = meterReplies.filter((m) => m.at >= t0).length / ((Date.now() - t0) / 1000);
  check(rate >= 6 && rate <= 14, `meters polled ${rate.toFixed(1)} times a second`);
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
  await page.click("#diag");
  await page.waitForFunction(() => document.querySelector("#diag-steps li.now"), null, { timeout: 5000 }).catch(() => check(false, "the diagnosis shows no running step"));
  await page.waitForFunction(() => document.querySelector("#diag-result .alert, #diag-result .warn, #diag-result .okbox"), null, { timeout: 30000 })
    .catch(() => check(false, "the diagnosis result never showed"));
  log("diagnosis: " + (await page.textContent("#diag-result")).slice(0, 120));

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
  await page.click("#autostart");  // the box follows the task: a refused change unticks it again
  await page.waitForFunction(() => !/Aplicando/.test(document.querySelector("#c-auto .msg").textContent) && document.querySelector("#c-auto .msg").textContent);
  const auto = await api("/api/autostart");
  check(await page.isChecked("#autostart") === auto.enabled, "the start-with-Windows box does not show the task's state");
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
  await waitMsg("c-links", /Abierto en Windows\./, "maker's link");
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
