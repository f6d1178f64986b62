// QV Audio page. Every text that comes from the program (device names,
// preset names, messages) is inserted with textContent, never as markup.
"use strict";
(() => {
const $ = (id) => document.getElementById(id);
const SVGNS = "http://www.w3.org/2000/svg";

// Element builder: children that are strings become text nodes.
function h(tag, attrs, ...kids) {
  const el = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs || {})) {
    if (v === null || v === undefined || v === false) continue;
    if (k === "class") el.className = v;
    else if (k === "text") el.textContent = v;
    else if (k.startsWith("on")) el.addEventListener(k.slice(2), v);
    else el.setAttribute(k, v === true ? "" : String(v));
  }
  for (const kid of kids.flat()) {
    if (kid === null || kid === undefined || kid === false) continue;
    el.append(kid instanceof Node ? kid : document.createTextNode(String(kid)));
  }
  return el;
}
function s(tag, attrs) {
  const el = document.createElementNS(SVGNS, tag);
  for (const [k, v] of Object.entries(attrs || {})) el.setAttribute(k, String(v));
  return el;
}
// Line icons drawn here, so the page needs no icon font or image.
const ICONS = {
  home: "M3 11l9-8 9 8M5 9.5V20h5v-6h4v6h5V9.5",
  eq: "M4 21v-7M4 10V3M12 21v-9M12 8V3M20 21v-5M20 12V3M1 14h6M9 8h6M17 16h6",
  hp: "M3 18v-6a9 9 0 0118 0v6M3 15h3v6H5a2 2 0 01-2-2zM21 15h-3v6h1a2 2 0 002-2z",
  compass: "M12 3a9 9 0 110 18 9 9 0 010-18zM15.5 8.5l-2 5-5 2 2-5z",
  steps: "M8 3c1.7 0 2.6 1.8 2.6 4.3S9.7 12 8 12 5.4 9.8 5.4 7.3 6.3 3 8 3zM6 14.5h4M16 9c1.7 0 2.6 1.8 2.6 4.3S17.7 18 16 18s-2.6-2.2-2.6-4.7S14.3 9 16 9zM14 20.5h4",
  mic: "M12 3a3 3 0 013 3v6a3 3 0 01-6 0V6a3 3 0 013-3zM5 11a7 7 0 0014 0M12 18v3M8 21h8",
  hist: "M3.5 12a8.5 8.5 0 102.5-6M3 3v4.5h4.5M12 7v5l3 3",
  keys: "M2 6h20v12H2zM6 10h1M10 10h1M14 10h1M18 10h1M7 14h10",
  gear: "M12 9a3 3 0 110 6 3 3 0 010-6zM12 2v3M12 19v3M4.9 4.9L7 7M17 17l2.1 2.1M2 12h3M19 12h3M4.9 19.1L7 17M17 7l2.1-2.1",
  wrench: "M14.5 6.5a4 4 0 015 5L12 19l-4 1 1-4 7.5-7.5M14.5 6.5l3 3",
  warn: "M12 3l10 18H2zM12 10v5M12 18v.5",
  list: "M8 6h13M8 12h13M8 18h13M3 6h1M3 12h1M3 18h1",
  curve: "M3 20h18M3 4v16M5 15c3-7 5-7 7-3s4 4 8-5",
  star: "M12 3l2.8 5.7 6.2.9-4.5 4.4 1 6.2-5.5-2.9-5.5 2.9 1-6.2L3 9.6l6.2-.9z",
  balance: "M12 3v18M5 21h14M4 8h16M4 8l-3 7a3 3 0 006 0zM20 8l-3 7a3 3 0 006 0z",
  speaker: "M4 9h4l5-4v14l-5-4H4zM16.5 8.5a5 5 0 010 7M19 6a8.5 8.5 0 010 12",
  window: "M3 4h18v16H3zM3 9h18M12 9v11",
  meter: "M4 20v-4M9 20v-8M14 20v-12M19 20V4",
  voice: "M4 5h16v10H9l-5 4z",
  sliders: "M4 6h10M18 6h2M4 12h4M12 12h8M4 18h12M20 18h0M14 4v4M8 10v4M16 16v4",
  rec: "M12 3a9 9 0 110 18 9 9 0 010-18zM12 8a4 4 0 110 8 4 4 0 010-8z",
  check: "M12 3a9 9 0 110 18 9 9 0 010-18zM7.5 12.5l3 3 6-6.5",
  people: "M9 11a4 4 0 100-8 4 4 0 000 8zM2 21a7 7 0 0114 0M17 11a3 3 0 100-6M18 14a6 6 0 014 7",
  overlay: "M3 5h18v12H3zM7 21h10M6 8h6M6 11h4",
  rocket: "M12 15l-3-3c2-6 6-9 12-9 0 6-3 10-9 12zM9 12l-4 1-2 3 5 1M12 15l-1 4-3 2-1-5M15 8.5h.01",
  up: "M12 20V5M5 12l7-7 7 7",
  book: "M4 4h6a2 2 0 012 2v14a2 2 0 00-2-2H4zM20 4h-6a2 2 0 00-2 2v14a2 2 0 012-2h6z",
  chat: "M4 4h16v12H10l-6 4z",
  power: "M12 3v9M6.3 6.3a8 8 0 1011.4 0",
  film: "M3 5h18v14H3zM7 5v14M17 5v14M3 9.5h4M3 14.5h4M17 9.5h4M17 14.5h4",
  burst: "M12 2l2 6 6-3-3 6 5 2-5 2 3 6-6-3-2 6-2-6-6 3 3-6-5-2 5-2-3-6 6 3z",
  target: "M12 3a9 9 0 110 18 9 9 0 010-18zM12 7.5a4.5 4.5 0 110 9 4.5 4.5 0 010-9zM12 11.5v1M12 1v4M12 19v4M1 12h4M19 12h4",
  sparkle: "M12 3l1.8 5.2L19 10l-5.2 1.8L12 17l-1.8-5.2L5 10l5.2-1.8zM19 15l.8 2.2L22 18l-2.2.8L19 21l-.8-2.2L16 18l2.2-.8z",
  play: "M7 4.5v15l12-7.5z",
  cup: "M4 9h12v5a5 5 0 01-5 5H9a5 5 0 01-5-5zM16 10h2a2.5 2.5 0 010 5h-2M8 3v3M12 3v3",
};
// Built-in presets drawn with the line icons above (their emoji need a
// colour font that many machines lack); user presets get the star.
const PRESET_ICONS = { equilibrado: "balance", bass: "speaker", cine: "film", impacto: "burst", competitivo: "target", voces: "voice", detalle: "sparkle", plano: "sliders" };
function icon(name) {
  const span = h("span", { class: "ic", "aria-hidden": "true" });
  const svg = s("svg", { viewBox: "0 0 24 24", width: 18, height: 18, "aria-hidden": "true", focusable: "false" });
  svg.append(s("path", { d: ICONS[name] || ICONS.eq }));
  span.append(svg);
  return span;
}
for (const el of document.querySelectorAll("[data-icon]")) {
  const svg = s("svg", { viewBox: "0 0 24 24", width: 18, height: 18, "aria-hidden": "true", focusable: "false" });
  svg.append(s("path", { d: ICONS[el.dataset.icon] || "" }));
  el.append(svg);
}

const txt = (v) => (v === null || v === undefined ? "" : typeof v === "string" ? v : typeof v === "object" ? JSON.stringify(v) : String(v));
const num = (v, d) => (typeof v === "number" && isFinite(v) ? v : d);
// Numbers are written with a decimal point, as the program's own texts
// (history lines, messages) write them, so the page has one style.
const fmt = (v, digits) => {
  const n = num(v, 0);
  const t = n.toFixed(digits);
  return /^-0(\.0*)?$/.test(t) ? t.slice(1) : t;
};
const signed = (v, digits) => (num(v, 0) > 0 ? "+" : "") + fmt(v, digits);
const obj = (v) => (v && typeof v === "object" && !Array.isArray(v) ? v : {});
const arr = (v) => (Array.isArray(v) ? v : []);

// How often the page re-reads the state and how long a run of key presses
// on a slider may pause before it counts as finished. The browser test sets
// window.QV_TIMING before the page loads, so it need not wait on the clock.
// The same object counts the states drawn, so a test waits for a re-read to
// be on screen rather than for time to pass.
const T = Object.assign({ reread: 10000, gestureIdle: 700 }, window.QV_TIMING || {}, { renders: 0 });
window.QV_TIMING = T;

// Operating-system errors, addresses and other technical texts say nothing
// to a player: of a reply holding one only the plain words before its
// colon are kept ("No se pudo buscar actualizaciones."), else the fallback.
const TECHNICAL = /os error|errno|No such file|Permission denied|\b127\.0\.0\.1\b|localhost|https?\b|\bHTTP\b|\bnull\b|\bundefined\b/i;
function plain(text, fallback) {
  const t = txt(text).trim();
  if (!t || !TECHNICAL.test(t)) return t || fallback || "";
  const head = t.split(":")[0].trim();
  return head.length >= 12 && head !== t && !TECHNICAL.test(head) ? head + "." : fallback || "";
}

// Stored texts (names of presets, devices, profiles) may hold characters
// that change the writing direction; each one is shown in an isolating
// <bdi>, so it never turns the rest of its line around.
function bdi(text, attrs) { return h("bdi", Object.assign({ text: txt(text) }, attrs || {})); }
// A text of the program that quotes stored names (history titles and lines,
// messages): every known name in it is isolated on its own.
function isolated(text) {
  const t = txt(text);
  const names = storedNames();
  const out = [];
  let i = 0;
  while (i < t.length) {
    let best = -1, name = "";
    for (const n of names) {
      const at = t.indexOf(n, i);
      if (at >= 0 && (best < 0 || at < best || (at === best && n.length > name.length))) { best = at; name = n; }
    }
    if (best < 0) break;
    if (best > i) out.push(t.slice(i, best));
    out.push(bdi(name));
    i = best + name.length;
  }
  if (i < t.length) out.push(t.slice(i));
  return out;
}
let namesCache = null, namesOf = null;
function storedNames() {
  if (namesOf === S && namesCache) return namesCache;
  const set = new Set();
  const add = (v) => { const t = txt(v); if (t.length >= 2) set.add(t); };
  for (const p of arr(S && S.presets)) add(p.name);
  for (const d of arr(S && S.devices)) add(d.name);
  for (const p of Object.values(obj(obj(S && S.state).user_presets))) add(obj(p).name);
  add(obj(S && S.profile).name);
  namesCache = Array.from(set).sort((a, b) => b.length - a.length);
  namesOf = S;
  return namesCache;
}

// ------------------------------------------------------------------ API
let stale = false;
function markStale(text) {
  if (stale) return;
  stale = true;
  $("stale-text").textContent = text;
  $("stale").hidden = false;
}
// `sent` is a request for `path` already on its way (the page's first
// state); when it failed, the path is asked again.
async function getJson(path, sent) {
  const ask = () => fetch(path, { cache: "no-store" });
  let r;
  try {
    r = await (sent ? sent.catch(ask) : ask());
  } catch (e) {
    markStale("QV Audio no responde: puede que se haya cerrado. Ábrelo de nuevo y recarga la página.");
    throw new Error("QV Audio no responde.");
  }
  try { return await r.json(); } catch (e) { throw new Error("Respuesta no válida de QV Audio (" + r.status + ")."); }
}
// State-changing requests go one after another, so replies come back in
// the order the user acted and the last one shown is the newest state.
let chain = Promise.resolve();
function post(path, body) {
  const run = async () => {
    let r;
    try {
      r = await fetch(path, {
        method: "POST",
        headers: { "x-token": TOKEN, "Content-Type": "application/json" },
        body: JSON.stringify(body === undefined ? {} : body),
      });
    } catch (e) {
      markStale("QV Audio no responde: puede que se haya cerrado. Ábrelo de nuevo y recarga la página.");
      throw new Error("QV Audio no responde.");
    }
    if (r.status === 403) {
      markStale("QV Audio se reinició: recarga la página para seguir.");
      throw new Error("La página caducó: recárgala.");
    }
    try { return await r.json(); } catch (e) { throw new Error("Respuesta no válida de QV Audio (" + r.status + ")."); }
  };
  // Slow or independent actions (the PDF export can take a minute) do not
  // hold up the settings behind them.
  if (UNORDERED.has(path)) return run();
  const p = chain.then(run, run);
  chain = p.catch(() => {});
  return p;
}
const UNORDERED = new Set(["/api/manual/pdf", "/api/open", "/api/update", "/api/voz/diag", "/api/voz/rec", "/api/party/state", "/api/autostart", "/api/quit", "/api/devices/refresh"]);
// Light requests (previews) that must not wait behind applies.
async function postNow(path, body) {
  const r = await fetch(path, { method: "POST", headers: { "x-token": TOKEN, "Content-Type": "application/json" }, body: JSON.stringify(body) });
  return r.json();
}

// The message line next to where the user acted: the entry's own line in
// a long list, else the card's.
function msgFor(el) {
  const host = el && el.closest ? el.closest("[data-msg], .card") : null;
  return host ? host.querySelector(":scope > .msg") || host.querySelector(".msg") : null;
}
function say(el, text, kind) {
  const m = msgFor(el);
  if (!m) return;
  m.textContent = text || "";
  m.className = "msg" + (kind ? " " + kind : "");
}
// The state on screen never goes back in time. Replies of actions come in
// the order the actions were made (post() sends them one after another),
// so each is newer than the one before. A state read cannot be placed like
// that: sent while an action waits its turn or is on its way, or overtaken
// by an action made before its reply came, it may be served before or
// after that action, and its reply would put back the choice the user has
// just made. Such a read is not drawn; the action's own reply shows the
// state, and the next read whatever changed elsewhere. Of two drawable
// replies, the one asked for first is older and gives way.
let stateAsked = 0, stateDrawn = 0, actionsMade = 0, actionsOpen = 0;
function readTicket() {
  return { n: ++stateAsked, read: true, busy: actionsOpen > 0, made: actionsMade };
}
// Every state a reply carries is drawn through here; says whether it was.
function drawState(ticket, v) {
  if (ticket.read && (ticket.busy || ticket.made !== actionsMade)) return false;
  if (ticket.n < stateDrawn) return false;
  stateDrawn = ticket.n;
  render(v);
  return true;
}
// Sends an action whose reply may carry the state. The action counts as
// open until its reply (or failure) is in, so reads sent meanwhile give
// way; `draw` then shows the reply's state unless a newer one is up.
async function postState(path, body) {
  actionsMade++;
  actionsOpen++;
  const ticket = { n: ++stateAsked, read: false };
  let reply;
  try {
    reply = await post(path, body);
  } finally {
    actionsOpen--;
  }
  return { reply, draw: () => !!(reply && reply.state) && drawState(ticket, reply) };
}
// Runs one action: disables the control while it runs, shows the reply's
// message where the user acted and renders a returned state object.
async function act(el, path, body, after) {
  const wasDisabled = el && el.tagName === "BUTTON" ? el.disabled : null;
  if (wasDisabled === false) el.disabled = true;
  say(el, "Aplicando…", "busy");
  try {
    const { reply, draw } = await postState(path, body);
    const ok = reply && reply.ok !== false;
    const text = plain(reply && reply.msg, ok ? "Hecho." : "No se pudo completar la acción.");
    say(el, text, ok ? "ok" : "err");
    if (reply && reply.state) draw();
    else if (reply && Array.isArray(reply.events)) renderHistory(reply);
    if (after) after(reply, ok);
    return reply;
  } catch (e) {
    say(el, e.message, "err");
    if (S) render(S);
    return null;
  } finally {
    if (wasDisabled === false) el.disabled = false;
  }
}

function toast(text) {
  const box = $("toast");
  for (const old of Array.from(box.children)) if (old.textContent === text) old.remove();
  while (box.childElementCount >= 3) box.firstElementChild.remove();
  const d = h("div", { title: txt(text).slice(0, 300) }, isolated(text));
  $("toast").append(d);
  setTimeout(() => d.remove(), 4500);
}

// ------------------------------------------------------------------ views
const views = ["inicio", "eq", "cal", "spatial", "dyn", "mic", "hist", "keys", "sys"];
let view = "inicio";
function go(name, focus) {
  if (!views.includes(name)) name = "inicio";
  view = name;
  for (const v of views) $("v-" + v).hidden = v !== name;
  for (const b of document.querySelectorAll("nav.side button")) {
    if (b.dataset.go === name) b.setAttribute("aria-current", "page");
    else b.removeAttribute("aria-current");
  }
  if (location.hash !== "#" + name) history.replaceState(null, "", "#" + name);
  if (focus) { const hd = $("h-" + name); hd.tabIndex = -1; hd.focus(); }
  onView(name);
}
document.addEventListener("click", (e) => {
  const b = e.target.closest("[data-go]");
  if (b) { go(b.dataset.go, !b.closest("nav")); return; }
  const o = e.target.closest("[data-open]");
  if (o) openLink(o, o.dataset.open);
});
window.addEventListener("hashchange", () => go(location.hash.slice(1)));

// The demo opens nothing, whatever the reply says; elsewhere a refusal is
// shown with its reason in plain words.
async function openLink(el, what) {
  try {
    const r = await post("/api/open", { what });
    if (S && S.demo) say(el, DEMO_NOTHING_OPENS, "");
    else if (r && r.ok === true) say(el, "Abierto en Windows.", "ok");
    else say(el, plain(r && r.msg, "No se pudo abrir ese enlace."), "err");
  } catch (e) { say(el, e.message, "err"); }
}
const DEMO_NOTHING_OPENS = "Modo demostración: aquí no se abre nada en Windows.";

// ------------------------------------------------------------------ state
let S = null;           // last state object
let editing = null;     // id of the slider in the middle of a gesture
const inFlight = {};    // slider id -> applies sent and not yet answered
// Text fields the player changed and has not saved: a re-read or a server
// event never writes over them.
const dirty = new Set();
function fieldValue(id, value) {
  const el = $(id);
  if (!dirty.has(id) && document.activeElement !== el && recording !== el) el.value = value;
}
function markDirty(id) { dirty.add(id); }
// Whether a slider whose id matches is in a gesture or waiting for its apply.
function moving(re) { return (editing && re.test(editing)) || Object.keys(inFlight).some((k) => inFlight[k] > 0 && re.test(k)); }
function markSaved(...ids) { for (const id of ids) dirty.delete(id); }
const presetName = (id) => {
  const p = arr(S && S.presets).find((x) => x.id === id);
  return p ? txt(p.name) : txt(id);
};

// The page's head asked for the first state as it started; the first
// refresh takes that reply instead of asking again.
let firstState = window.QV_FIRST_STATE || null;
async function refresh() {
  const sent = firstState;
  firstState = null;
  const ticket = readTicket();
  try {
    const v = await getJson("/api/state", sent);
    if (v && v.state) drawState(ticket, v);
    else say($("device"), plain(v && v.msg, "No se pudo leer el estado."), "err");
  } catch (e) { say($("device"), e.message, "err"); }
}

function setSelect(sel, items, value) {
  // items: [{value, label}]
  const same = sel.options.length === items.length && items.every((it, i) => sel.options[i].value === it.value && sel.options[i].textContent === it.label);
  if (!same) {
    sel.textContent = "";
    for (const it of items) sel.append(h("option", { value: it.value, text: it.label }));
  }
  if (document.activeElement !== sel || !same) sel.value = value;
  // A long name cut by the box can be read in full in its tooltip.
  const chosen = sel.selectedOptions[0];
  sel.title = chosen ? chosen.textContent.slice(0, 300) : "";
}
// A slider whose gesture is under way, or whose last value is still on its
// way to the program, keeps what the player set.
function setRange(id, value, label) {
  if (editing === id || inFlight[id]) return;
  $(id).value = value;
  const out = $(id + "-v");
  if (out) out.textContent = label;
}
function badge(el, text, kind) {
  el.className = "badge" + (kind ? " " + kind : "");
  el.textContent = "";
  el.append(h("span", { class: "dot" }), h("span", {}, bdi(text)));
}

// Lists are rebuilt by render; the control that had the focus gets it back
// in its new copy, so a re-read never moves the player's focus.
function focusKey(el) {
  if (!el || el === document.body) return null;
  if (el.dataset && el.dataset.fk) return "[data-fk=\"" + CSS.escape(el.dataset.fk) + "\"]";
  return el.id ? "#" + CSS.escape(el.id) : null;
}
function render(v) {
  const had = document.activeElement;
  const key = focusKey(had);
  renderAll(v);
  if (key && had && !had.isConnected) {
    const again = document.querySelector(key);
    if (again) again.focus({ preventScroll: true });
  }
}
function renderAll(v) {
  if (!S) performance.mark("qv-ready");   // first state on screen
  T.renders += 1;
  S = v;
  const st = obj(v.state);
  const active = !!st.active;
  badge($("st-active"), active ? "Activo" : "Apagado", active ? "on" : "off");
  $("st-active").title = active ? "QV Audio está aplicando tu configuración" : "QV Audio no toca tu sonido";
  $("power").textContent = active ? "Apagar" : "Encender";
  $("power").className = "btn " + (active ? "" : "primary");
  $("power").title = active ? "Deja tu audio como estaba antes de QV Audio (estado inicial)" : "Aplica tu configuración a Equalizer APO";
  $("demo").hidden = !v.demo;
  setBypass(!!v.bypass);
  showAbKey(obj(obj(v.hotkeys).ab).key);
  renderDevice(v, st);
  renderEqapo(v, st);
  renderWarnings(v);
  renderSummary(v, st);
  renderPresets(v, st);
  renderCustom(v, st);
  renderUser(v, st);
  // While an EQ control moves, its preview stays on the plots.
  if (!moving(/^(band-|intensity$)/)) {
    renderCurve($("plot-eq"), v.curve);
    renderCurve($("plot-mini"), v.curve);
    $("preamp").textContent = "Preamplificación " + (v.preamp === null || v.preamp === undefined ? "–" : signed(v.preamp, 1) + " dB");
    $("preview-note").hidden = true;
  }
  renderCal(v, st);
  renderSpatial(v, st);
  renderDyn(v, st);
  diagMode();
  renderHistory(v.history);
  renderKeys(v);
}

// The header shows a short form of the A/B binding; the whole of it is in
// the tooltip and in the hotkeys card.
function showAbKey(key) {
  const k = txt(key);
  const el = $("ab-key");
  el.textContent = k.length > 24 ? k.slice(0, 23) + "…" : k;
  el.title = k.length > 24 ? k.slice(0, 200) : "";
  el.hidden = !k;
}
function setBypass(on) {
  const b = $("ab");
  b.setAttribute("aria-pressed", on ? "true" : "false");
  $("ab-state").textContent = on ? "B · sin QV Audio" : "A · con QV Audio";
}

function renderDevice(v, st) {
  const devs = arr(v.devices);
  const items = devs.map((d) => ({ value: txt(d.id), label: txt(d.name) + (d.default ? " (predeterminado)" : "") }));
  if (!devs.some((d) => d.id === st.device)) items.unshift({ value: txt(st.device), label: st.device ? "Dispositivo no conectado" : "Elige tus audífonos…" });
  setSelect($("device"), items, txt(st.device));
  const sp = obj(v.spatial);
  $("dev-ch").textContent = num(v.channels, 2) + (num(v.channels, 2) >= 8 ? " (7.1: QV Spatial disponible)" : " (estéreo)");
  $("dev-fmt").textContent = fmt(num(sp.rate, 48000) / 1000, 1) + " kHz";
}

function renderEqapo(v) {
  const e = obj(v.eqapo);
  const box = $("eqapo-status");
  box.textContent = "";
  const lines = $("eqapo-lines");
  lines.textContent = "";
  lines.hidden = true;
  if (!e.installed) {
    box.append(h("div", { class: "alert" }, "Equalizer APO no está instalado. QV Audio lo necesita para cambiar el sonido de Windows: descárgalo, instálalo y marca tus audífonos en su selector."));
    $("eq-selector").hidden = true;
    return;
  }
  $("eq-selector").hidden = !e.has_selector;
  const dl = h("dl", { class: "kv" });
  const ond = e.on_device;
  dl.append(h("dt", { text: "Instalado" }), h("dd", { text: "Sí" }));
  dl.append(h("dt", { text: "En tus audífonos" }), h("dd", { class: ond === true ? "ok" : "", text: ond === true ? "Sí, procesa esta salida" : ond === false ? "No: márcalos en el selector de dispositivos" : "No se pudo comprobar" }));
  const c = obj(e.config);
  dl.append(h("dt", { text: "config.txt" }), h("dd", { text: c.included ? "Incluye a QV Audio" : "Todavía sin QV Audio (se añade al aplicar)" }));
  box.append(dl);
  if (ond === false) box.append(h("div", { class: "warn" }, "Equalizer APO no está activo en la salida elegida. Abre el selector, marca tus audífonos, acepta y reinicia Windows."));
  if (c.example_active) box.append(h("div", { class: "warn" }, "El ejemplo de fábrica de Equalizer APO (example.txt) está activo; QV Audio lo desactiva al aplicar."));
  const other = arr(c.other_lines);
  if (other.length) {
    for (const l of other) lines.append(h("li", { text: txt(l) }));
    lines.hidden = false;
  }
  if (e.paths && obj(e.paths).config) box.append(h("p", { class: "note clip2", title: txt(obj(e.paths).config) }, "Carpeta: ", bdi(obj(e.paths).config)));
}

function renderWarnings(v) {
  const w = $("warnings");
  w.textContent = "";
  for (const r of arr(v.route_check)) {
    const box = h("div", { class: "warn" }, h("div", {}, isolated(obj(r).text)));
    const row = h("div", { class: "row", style: "margin-top:6px" });
    if (obj(v.state).sp_route !== "windows") {
      const b = h("button", { class: "btn small", type: "button" }, "Elegir «3D de Windows»");
      b.addEventListener("click", () => act(b, "/api/apply", { sp_route: "windows" }));
      row.append(b);
    }
    row.append(h("button", { class: "btn small", type: "button", "data-open": "spatial" }, "Audio espacial de Windows"));
    box.append(row);
    w.append(box);
  }
  const mc = v.mic_cable;
  if (mc && typeof mc === "object") {
    const roles = arr(mc.roles).map(txt).join(" y ");
    const d = h("div", { class: "warn" }, "Tu micrófono ", roles ? roles + " " : "", "es un cable virtual: «", h("b", {}, bdi(mc.name)), "». Los juegos y Discord no oirán tu micrófono real.");
    const mics = arr(mc.mics).map(txt).filter(Boolean);
    if (mics.length) d.append(h("div", { class: "note" }, "Micrófonos reales: " + mics.join(", ")));
    d.append(h("div", { class: "row" }, h("button", { class: "btn small", type: "button", "data-open": "recording" }, "Cambiarlo en Windows")));
    w.append(d);
  }
  const sp = obj(v.spatial), st = obj(v.state);
  if (st.spatial_on && !sp.ok) {
    w.append(h("div", { class: "note" }, sp.why === "rate"
      ? "QV Spatial necesita 44.1, 48, 88.2, 96 o 192 kHz en la salida 7.1."
      : "QV Spatial está encendido pero tu salida es estéreo: el 3D necesita una salida de 8 canales (7.1)."));
  }
  if (!v.demo && obj(v.dyn_available).ok === false) w.append(h("div", { class: "note", text: "Falta el archivo de QV Dynamics (dsp\\qvdyn.dll): reinstala QV Audio para usar la dinámica." }));
  if (!w.childNodes.length) w.append(h("div", { class: "okbox", text: "Todo en orden." }));
}

function renderSummary(v, st) {
  const dl = $("summary");
  dl.textContent = "";
  const add = (k, val, name) => dl.append(h("dt", { text: k }), h("dd", { class: "clip", title: (name ? name + " " : "") + val }, name ? bdi(name) : null, name ? " " : null, val));
  add("Preset", "· " + num(st.intensity, 100) + " %", presetName(st.preset).slice(0, 300));
  const prof = obj(v.profile);
  const calibrated = prof.cal_points && Object.keys(obj(prof.cal_points)).length;
  if (calibrated && txt(prof.name)) add("Calibración", "", txt(prof.name).slice(0, 300));
  else add("Calibración", calibrated ? "Guardada" : "Sin calibrar");
  add("Espacial", st.spatial_on ? (obj(v.spatial).ok ? "Activo" : "Encendido (sin salida 7.1)") : "Apagado");
  add("Dinámica", st.dyn_on ? "Activa" : "Apagada");
  add("Volumen extra", signed(st.gain_db, 1) + " dB");
  const note = $("summary-note");
  note.textContent = st.active ? "" : "QV Audio no está tocando tu sonido. Pulsa «Encender» o elige un preset para aplicarlo.";
  note.hidden = !!st.active;
}

// ------------------------------------------------------------------ presets and EQ
const BANDS = ["31", "63", "125", "250", "500", "1000", "2000", "4000", "8000", "16000"];
const hz = (f) => (Number(f) >= 1000 ? fmt(Number(f) / 1000, Number(f) % 1000 ? 1 : 0) + "k" : String(f));

function renderPresets(v, st) {
  const box = $("presets");
  const list = arr(v.presets);
  const edited = new Set(arr(v.preset_edited).map(txt));
  const key = JSON.stringify(list.map((p) => [p.id, p.name, p.icon, edited.has(p.id)]));
  if (box.dataset.key !== key) {
    box.textContent = "";
    for (const p of list) {
      const b = h("button", { class: "preset", type: "button", "data-preset": txt(p.id), "data-fk": "preset-" + txt(p.id), "aria-pressed": "false", title: txt(p.name).slice(0, 300) },
        h("span", { class: "nm" }, icon(p.user ? "star" : PRESET_ICONS[p.id] || "eq"), bdi(p.name)),
        p.user ? h("span", { class: "tag", text: "Mi preset" }) : edited.has(p.id) ? h("span", { class: "tag", text: "Con tus cambios" }) : null);
      b.addEventListener("click", () => act(b, "/api/apply", { preset: p.id }));
      box.append(b);
    }
    box.dataset.key = key;
  }
  for (const b of box.children) b.setAttribute("aria-pressed", b.dataset.preset === st.preset ? "true" : "false");
  const cur = list.find((p) => p.id === st.preset);
  $("preset-desc").textContent = "";
  if (cur) $("preset-desc").append(bdi(cur.desc));
  setRange("intensity", num(st.intensity, 100), num(st.intensity, 100) + " %");
  setRange("gain", num(st.gain_db, 0), signed(st.gain_db, 1) + " dB");
}

function customCurve(st) {
  const c = obj(st.custom_eq);
  return Object.keys(c).length ? c : null;
}
// What Equalizer APO gets for a band: the value set on the slider scaled
// by the intensity, kept within ±12 dB; a band under 0.05 dB is left out.
function intensityScale() { return Math.max(0, Math.min(150, Number($("intensity").value))) / 100; }
function appliedBand(set, k) {
  const g = Math.max(-12, Math.min(12, set * k));
  return Math.abs(g) < 0.05 ? 0 : g;
}
// Two decimals at most, rounded as the include file rounds (half to even).
function round2(v) {
  const y = v * 100;
  const r = Math.abs(y % 1) === 0.5 ? 2 * Math.round(y / 2) : Math.round(y);
  return r / 100;
}
function gainText(v) {
  const r = round2(v);
  return (r > 0 ? "+" : "") + fmt(r, Math.abs(r * 10 - Math.round(r * 10)) < 1e-9 ? 1 : 2);
}
function bandLabel(f) {
  const inp = $("band-" + f);
  const set = Number(inp.value), k = intensityScale();
  const applied = appliedBand(set, k);
  const differs = round2(applied) !== round2(set);
  const out = $("band-" + f + "-v");
  out.textContent = gainText(applied);
  out.classList.toggle("scaled", differs);
  inp.closest(".band").title = hz(f) + "Hz: suena " + gainText(applied) + " dB" + (differs ? " (puesto " + gainText(set) + " dB, intensidad " + Math.round(k * 100) + " %)" : "");
  return gainText(applied);
}
function bandLabels() {
  if (!$("bands").childElementCount) return;
  for (const f of BANDS) bandLabel(f);
  const k = Math.round(intensityScale() * 100);
  $("bands-note").textContent = k === 100 ? "Los números muestran lo que suena en cada banda."
    : "Los números muestran lo que suena: lo puesto en cada banda al " + k + " % de intensidad (pasa el ratón por una banda para ver lo puesto).";
}
function renderCustom(v, st) {
  const box = $("bands");
  if (!box.childElementCount) {
    for (const f of BANDS) {
      const id = "band-" + f;
      const inp = h("input", { id, type: "range", min: -12, max: 12, step: 0.5, "aria-label": "Banda " + hz(f) + "Hz" });
      const out = h("output", { id: id + "-v", for: id });
      box.append(h("div", { class: "band" }, out, inp, h("label", { for: id, text: hz(f) })));
      slider(inp, () => ({ custom_eq: eqPatch() }), () => bandLabel(f), () => act(inp, "/api/apply", { custom_eq: eqPatch() }));
    }
  }
  const cur = customCurve(st);
  const base = obj(v.preset_bands);
  for (const f of BANDS) {
    const val = cur ? num(cur[f], 0) : num(base[f], 0);
    setRange("band-" + f, val, "");
  }
  bandLabels();
  $("eq-reset").disabled = !cur;
}
function eqPatch() {
  const o = {};
  for (const f of BANDS) o[f] = Number($("band-" + f).value);
  return o;
}

// A slider previews while it moves and applies once per gesture: a drag
// when it is let go, a run of key presses (a held arrow key too) when the
// keys rest for a moment or the slider loses the focus. Applies go through
// the one ordered queue, so the last value wins, and a gesture leaves one
// undo point. Until its apply is answered the slider keeps its value.
const STEP_KEYS = new Set(["ArrowLeft", "ArrowRight", "ArrowUp", "ArrowDown", "PageUp", "PageDown", "Home", "End"]);
function slider(inp, previewBody, label, commit) {
  const out = $(inp.id + "-v");
  let timer = null, byKeys = false, start = null;
  const begin = (keys) => {
    if (editing !== inp.id) start = Number(inp.value);
    editing = inp.id;
    byKeys = keys;
  };
  const finish = () => {
    clearTimeout(timer);
    timer = null;
    if (editing !== inp.id) return;
    editing = null;
    const val = Number(inp.value);
    if (val === start) return;
    inFlight[inp.id] = (inFlight[inp.id] || 0) + 1;
    Promise.resolve(commit(val)).catch(() => {}).finally(() => {
      inFlight[inp.id] -= 1;
      if (!inFlight[inp.id] && editing !== inp.id && S) render(S);
    });
  };
  inp.addEventListener("pointerdown", () => begin(false));
  inp.addEventListener("pointerup", () => setTimeout(() => { if (!byKeys) finish(); }, 0));
  inp.addEventListener("keydown", (e) => { if (STEP_KEYS.has(e.key)) { begin(true); clearTimeout(timer); } });
  inp.addEventListener("input", () => {
    if (editing !== inp.id) begin(false);
    const text = label(Number(inp.value));
    if (out && typeof text === "string") out.textContent = text;
    if (previewBody) preview(previewBody());
  });
  inp.addEventListener("change", () => {
    if (!byKeys) { finish(); return; }
    clearTimeout(timer);
    timer = setTimeout(finish, T.gestureIdle);
  });
  inp.addEventListener("blur", finish);
}

let previewBusy = false, previewNext = null;
function preview(body) {
  if (!body) return;
  if (previewBusy) { previewNext = body; return; }
  previewBusy = true;
  postNow("/api/preview", body).then((r) => {
    if (r && r.curve) {
      // The bands card has a small copy of the curve, so the curve is in
      // sight wherever a band is moved.
      if (view === "cal") { calPreview = r.curve; renderCurve($("plot-cal"), r.curve); }
      else { renderCurve($("plot-eq"), r.curve); renderCurve($("plot-mini"), r.curve); }
      if (view !== "cal") {
        $("preview-note").hidden = false;
        $("preamp").textContent = "Preamplificación " + (r.preamp === null ? "–" : signed(r.preamp, 1) + " dB");
      }
    }
  }).catch(() => {}).finally(() => {
    previewBusy = false;
    if (previewNext) { const b = previewNext; previewNext = null; preview(b); }
  });
}

// The rename box being typed in: it survives every rebuild of the list.
let renaming = null;   // { id, value, from, to }
function renderUser(v, st) {
  const ul = $("uplist");
  const ups = obj(st.user_presets);
  const ids = Object.keys(ups);
  const key = JSON.stringify([ids.map((id) => [id, txt(obj(ups[id]).name)]), txt(st.preset), renaming && renaming.id]);
  if (ul.dataset.key === key) return;
  ul.dataset.key = key;
  ul.textContent = "";
  if (!ids.length) ul.append(h("li", { class: "note" }, h("span", { text: "Aún no tienes presets propios." })));
  for (const id of ids) {
    const p = obj(ups[id]);
    const name = txt(p.name);
    const nameEl = h("span", { class: "nm", title: name.slice(0, 300) }, bdi(name));
    const sel = h("button", { class: "btn small", type: "button", "data-fk": "up-use-" + id, "aria-pressed": st.preset === id ? "true" : "false", "aria-label": "Usar " + name.slice(0, 60) }, st.preset === id ? "En uso" : "Usar");
    sel.addEventListener("click", () => act(sel, "/api/apply", { preset: id }));
    const ren = h("button", { class: "btn small", type: "button", "data-fk": "up-ren-" + id, "aria-label": "Cambiar el nombre de " + name.slice(0, 60) }, "Renombrar");
    const del = h("button", { class: "btn small danger", type: "button", "data-fk": "up-del-" + id, "aria-label": "Borrar " + name.slice(0, 60) }, "Borrar");
    const left = h("div", { class: "edit" }, nameEl);
    const li = h("li", { "data-up": id }, left, h("div", { class: "row" }, sel, ren, del));
    const closeRename = () => { renaming = null; ul.dataset.key = ""; renderUser(S, obj(S.state)); };
    const openRename = () => {
      if (!renaming || renaming.id !== id) renaming = { id, value: name.slice(0, 60), from: 0, to: name.length };
      const inp = h("input", { type: "text", maxlength: 60, "aria-label": "Nuevo nombre", "data-fk": "up-name-" + id });
      inp.value = renaming.value;
      const ok = h("button", { class: "btn small primary", type: "button", "data-fk": "up-save-" + id }, "Guardar");
      left.textContent = "";
      left.append(inp, ok);
      const keep = () => { if (renaming && renaming.id === id) Object.assign(renaming, { value: inp.value, from: inp.selectionStart, to: inp.selectionEnd }); };
      inp.addEventListener("input", keep);
      inp.addEventListener("select", keep);
      inp.addEventListener("keyup", keep);
      inp.addEventListener("focus", () => { if (renaming && renaming.id === id) inp.setSelectionRange(renaming.from, renaming.to); });
      const save = () => act(ok, "/api/userpreset", { action: "rename", id, name: inp.value }, (r, done) => { if (done) closeRename(); });
      ok.addEventListener("click", save);
      inp.addEventListener("keydown", (e) => { if (e.key === "Enter") save(); if (e.key === "Escape") { closeRename(); const b = ul.querySelector('[data-fk="up-ren-' + CSS.escape(id) + '"]'); if (b) b.focus(); } });
      return inp;
    };
    if (renaming && renaming.id === id) openRename();
    ren.addEventListener("click", () => {
      renaming = null;
      ul.dataset.key = "";
      renaming = { id, value: name.slice(0, 60), from: 0, to: Math.min(60, name.length) };
      renderUser(S, obj(S.state));
      const inp = ul.querySelector('[data-fk="up-name-' + CSS.escape(id) + '"]');
      if (inp) inp.focus();
    });
    del.addEventListener("click", () => {
      if (del.dataset.sure !== "1") {
        del.dataset.sure = "1";
        del.textContent = "¿Borrar? Pulsa otra vez";
        setTimeout(() => { if (del.isConnected) { del.dataset.sure = ""; del.textContent = "Borrar"; } }, 4000);
        return;
      }
      act(del, "/api/userpreset", { action: "delete", id });
    });
    ul.append(li);
  }
}

// ------------------------------------------------------------------ curve plot
const FMIN = 20, FMAX = 20000;
function renderCurve(svg, curve) {
  const c = obj(curve);
  const f = arr(c.f), total = arr(c.total), pres = arr(c.pres), cal = arr(c.cal);
  // Drawn at the plot's own width, so text keeps its size at any window size.
  const H = Number(svg.dataset.h) || 220;
  const W = Math.max(300, Math.round(svg.clientWidth || 720));
  svg.setAttribute("viewBox", "0 0 " + W + " " + H);
  svg.curve = curve;
  const L = 40, R = 10, T = 10, B = 24;
  let peak = 6;
  for (const a of [total, pres, cal]) for (const y of a) if (typeof y === "number" && isFinite(y)) peak = Math.max(peak, Math.abs(y));
  const span = Math.min(24, Math.ceil(peak / 3) * 3);
  const x = (fr) => L + (Math.log10(fr / FMIN) / Math.log10(FMAX / FMIN)) * (W - L - R);
  const y = (db) => T + ((span - db) / (2 * span)) * (H - T - B);
  svg.textContent = "";
  const g = s("g", { class: "grid" });
  for (const fr of [20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000]) {
    g.append(s("line", { x1: x(fr), x2: x(fr), y1: T, y2: H - B }));
    const t = s("text", { x: x(fr), y: H - 7, "text-anchor": "middle" });
    t.textContent = fr >= 1000 ? fr / 1000 + "k" : String(fr);
    g.append(t);
  }
  const step = span <= 6 ? 3 : span <= 12 ? 6 : 12;
  for (let db = -span; db <= span; db += step) {
    g.append(s("line", { x1: L, x2: W - R, y1: y(db), y2: y(db), class: db === 0 ? "zero" : "" }));
    const t = s("text", { x: L - 6, y: y(db) + 4, "text-anchor": "end" });
    t.textContent = (db > 0 ? "+" : "") + db;
    g.append(t);
  }
  svg.append(g);
  const path = (vals, cls) => {
    let d = "";
    const n = Math.min(f.length, vals.length);
    for (let i = 0; i < n; i++) {
      const fy = vals[i];
      if (typeof f[i] !== "number" || typeof fy !== "number" || !isFinite(fy)) continue;
      d += (d ? "L" : "M") + x(f[i]).toFixed(1) + " " + y(Math.max(-span, Math.min(span, fy))).toFixed(1);
    }
    if (d) svg.append(s("path", { d, class: cls }));
  };
  path(cal, "cal");
  path(pres, "pres");
  path(total, "total");
  svg.dataset.sig = total.slice(0, 96).join(",");
}

// ------------------------------------------------------------------ calibration
let calPoints = null;   // {freq: gain} being measured
let calMode = "rapido";
let calKey = "";
let calPreview = null;  // the curve of the points being measured, unsaved
function bandsFor(mode) { return arr(obj(S && S.bands)[mode]).map(Number); }
function renderCal(v, st) {
  const prof = obj(v.profile);
  const devs = arr(v.devices);
  const d = devs.find((x) => x.id === st.device);
  badge($("cal-dev"), d ? txt(d.name) : "Sin audífonos elegidos", d ? "" : "bad");
  $("cal-dev").title = d ? txt(d.name).slice(0, 300) : "";
  const types = obj(v.hp_types);
  const items = [{ value: "", label: "Elige tu tipo de audífonos…" }].concat(Object.keys(types).map((k) => ({ value: k, label: txt(obj(types[k]).name) })));
  const key = JSON.stringify([st.device, prof.cal_time]);
  if (key !== calKey) {
    // A new device or a saved profile: start from what is stored.
    calKey = key;
    calMode = prof.cal_mode && prof.cal_mode !== "rapido" ? "preciso" : "rapido";
    calPoints = {};
    for (const [k, g] of Object.entries(obj(prof.cal_points))) calPoints[String(parseInt(k, 10))] = num(g, 0);
    setSelect($("hp-type"), items, txt(prof.hp_type || ""));
    $("cal-name").value = txt(prof.name || "");
    calPreview = null;
  } else {
    setSelect($("hp-type"), items, $("hp-type").value);
  }
  const t = obj(types[$("hp-type").value]);
  $("hp-eg").textContent = t.eg ? "Por ejemplo: " + txt(t.eg) : "";
  for (const r of document.querySelectorAll('input[name="cal-mode"]')) r.checked = r.value === calMode;
  buildCalBands();
  // Points being measured and not saved keep their preview on the plot.
  renderCurve($("plot-cal"), calPreview || v.curve);
  setRange("cal-amount", num(st.cal_amount, 60), num(st.cal_amount, 60) + " %");
  // A negative balance lowers the left channel, so the sound moves right:
  // the slider stands where the sound goes, at minus the balance.
  const bal = num(prof.balance, 0);
  setRange("balance", bal === 0 ? 0 : -bal, balanceText(-bal));
  const dl = $("cal-profile");
  dl.textContent = "";
  if (prof.cal_time) {
    dl.append(h("dt", { text: "Perfil" }), h("dd", { class: "clip", text: txt(prof.name) }));
    dl.append(h("dt", { text: "Medido" }), h("dd", { text: when(num(prof.cal_time, 0)) + " · " + (prof.cal_mode === "rapido" ? "rápida" : "precisa") }));
  } else {
    dl.append(h("dt", { text: "Perfil" }), h("dd", { text: "Estos audífonos aún no están calibrados." }));
  }
}
function buildCalBands() {
  const freqs = bandsFor(calMode);
  const box = $("cal-bands");
  box.className = "bank " + (freqs.length > 6 ? "n11" : "n6");
  const sig = freqs.join(",");
  if (box.dataset.sig !== sig) {
    box.textContent = "";
    for (const f of freqs) {
      const id = "cal-" + f;
      // 1 kHz is the reference the other tones are compared with.
      const ref = f === 1000;
      const inp = h("input", { id, type: "range", min: -9, max: 9, step: 0.5, disabled: ref, "aria-label": ref ? "1 kHz: tono de referencia" : "Corrección a " + hz(f) + "Hz" });
      const out = h("output", { id: id + "-v", for: id });
      const play = h("button", { class: "btn", type: "button", "aria-label": "Escuchar " + hz(f) + "Hz junto a 1 kHz", title: "Escuchar" }, icon("play"));
      play.addEventListener("click", () => playTone(f, Number(inp.value)));
      box.append(h("div", { class: "band" }, out, inp, h("label", { for: id, text: ref ? "1k (ref.)" : hz(f) }), play));
      slider(inp, () => ({ points: calBody() }), (val) => signed(val, 1), () => { calPoints[f] = Number(inp.value); });
      inp.addEventListener("input", () => { calPoints[f] = Number(inp.value); });
    }
    box.dataset.sig = sig;
  }
  for (const f of freqs) setRange("cal-" + f, f === 1000 ? 0 : num(calPoints[f], 0), signed(f === 1000 ? 0 : num(calPoints[f], 0), 1));
}
function calBody() {
  const o = {};
  for (const f of bandsFor(calMode)) o[String(f)] = f === 1000 ? 0 : num(calPoints[f], 0);
  return o;
}
$("hp-type").addEventListener("change", () => {
  const t = obj(obj(S && S.hp_types)[$("hp-type").value]);
  calPoints = {};
  for (const [k, g] of Object.entries(obj(t.start))) calPoints[k] = num(g, 0);
  $("hp-eg").textContent = t.eg ? "Por ejemplo: " + txt(t.eg) : "";
  buildCalBands();
  preview({ points: calBody() });
});
for (const r of document.querySelectorAll('input[name="cal-mode"]')) {
  r.addEventListener("change", () => { calMode = r.value; buildCalBands(); preview({ points: calBody() }); });
}
$("cal-reset").addEventListener("click", () => { calPoints = {}; buildCalBands(); preview({ points: calBody() }); });
$("cal-save").addEventListener("click", (e) => {
  const body = { points: calBody(), mode: calMode, name: $("cal-name").value.trim() };
  if ($("hp-type").value) body.hp_type = $("hp-type").value;
  act(e.currentTarget, "/api/calibration", body);
});
slider($("cal-amount"), null, (v) => v + " %", (v) => act($("cal-amount"), "/api/apply", { cal_amount: v }));
function balanceText(pos) {
  if (!pos) return "centrado";
  return (pos < 0 ? "más a la izquierda (derecho −" : "más a la derecha (izquierdo −") + fmt(Math.abs(pos), 1) + " dB)";
}
slider($("balance"), null, balanceText, async (pos) => {
  const el = $("balance");
  const r = await act(el, "/api/balance", { balance: pos === 0 ? 0 : -pos });
  // The reply carries the calibration's message; say what changed instead.
  if (r && r.ok !== false) say(el, pos === 0 ? "Balance centrado: los dos lados suenan igual." : "Balance: " + balanceText(pos) + ".", "ok");
  return r;
});

// Test tones: the 1 kHz reference, then the band at the chosen correction.
let audioCtx = null;
function playTone(f, gainDb) {
  try {
    audioCtx = audioCtx || new AudioContext();
    const t0 = audioCtx.currentTime + 0.05;
    const beep = (freq, start, db) => {
      const o = audioCtx.createOscillator(), g = audioCtx.createGain();
      o.frequency.value = freq;
      const a = 0.12 * Math.pow(10, Math.min(9, db) / 20);
      g.gain.setValueAtTime(0, start);
      g.gain.linearRampToValueAtTime(a, start + 0.03);
      g.gain.setValueAtTime(a, start + 0.6);
      g.gain.linearRampToValueAtTime(0, start + 0.65);
      o.connect(g).connect(audioCtx.destination);
      o.start(start);
      o.stop(start + 0.7);
    };
    beep(1000, t0, 0);
    beep(f, t0 + 0.85, gainDb);
  } catch (e) { /* no audio output in this browser */ }
}

// ------------------------------------------------------------------ spatial
const SPEAKERS = { a: { side: 90, rear: 150 }, b: { side: 110, rear: 135 } };
function renderSpatial(v, st) {
  $("sp-on").checked = !!st.spatial_on;
  const sp = obj(v.spatial);
  const box = $("sp-status");
  box.textContent = "";
  if (sp.ok) box.append(h("div", { class: "okbox", text: "Tu salida es 7.1 a " + fmt(num(sp.rate, 0) / 1000, 1) + " kHz: QV Spatial puede trabajar." }));
  else if (sp.why === "rate") box.append(h("div", { class: "warn", text: "La salida 7.1 está a " + fmt(num(sp.rate, 0) / 1000, 1) + " kHz; QV Spatial necesita 44.1, 48, 88.2, 96 o 192 kHz." }));
  else box.append(h("div", { class: "warn", text: "Tu salida tiene " + num(sp.channels, 2) + " canales. El 3D necesita una salida de 8 canales (7.1): configúrala como 7.1 en el panel de sonido de Windows." }));
  const heads = arr(v.hrir_heads);
  setSelect($("sp-head"), heads.map((x) => ({ value: txt(x.id), label: txt(x.name) })), txt(st.hrir_head));
  const head = heads.find((x) => x.id === st.hrir_head) || {};
  $("sp-head-desc").textContent = txt(head.desc);
  $("sp-head-cred").textContent = head.cred ? "Créditos: " + txt(head.cred) : "";
  const rooms = arr(v.hrir_rooms);
  setSelect($("sp-room"), rooms.map((x) => ({ value: txt(x.id), label: txt(x.name) })), txt(st.hrir_room));
  const room = rooms.find((x) => x.id === st.hrir_room) || {};
  $("sp-room-desc").textContent = txt(room.desc);
  setRange("sp-fb", num(st.virt_fb, 0), fmt(num(st.virt_fb, 0), 2));
  const lay = $("sp-layouts");
  const layouts = arr(v.hrir_layouts);
  const lkey = JSON.stringify(layouts);
  if (lay.dataset.key !== lkey) {
    lay.textContent = "";
    for (const l of layouts) {
      const r = h("input", { type: "radio", name: "sp-layout", value: txt(l.id) });
      r.addEventListener("change", () => act(r, "/api/apply", { hrir_layout: l.id }));
      lay.append(h("label", { class: "check" }, r, " ", txt(l.name)));
    }
    lay.dataset.key = lkey;
  }
  for (const r of lay.querySelectorAll("input")) r.checked = r.value === st.hrir_layout;
  drawSpeakers(SPEAKERS[st.hrir_layout] || SPEAKERS.a, !!st.spatial_on);
  for (const r of document.querySelectorAll('input[name="sp-route"]')) r.checked = r.value === (st.sp_route === "windows" ? "windows" : "direct");
  const ws = obj(v.winspatial);
  const dl = $("ws-status");
  dl.textContent = "";
  dl.append(h("dt", { text: "Audio espacial de Windows" }), h("dd", { text: ws.on === true ? "Encendido" : ws.on === false ? "Apagado" : "Desconocido" }));
  dl.append(h("dt", { text: "7.1 por hardware" }), h("dd", { text: ws.hw71 === true ? "Sí" : ws.hw71 === false ? "No" : "Desconocido" }));
  const fl = $("ws-formats");
  fl.textContent = "";
  for (const fm of arr(ws.formats)) {
    const f = obj(fm);
    fl.append(h("li", {}, h("span", { class: "clip", title: txt(f.name) }, bdi(f.name)), h("span", { class: "note", text: (f.installed ? "instalado" : "no instalado") + (f.free ? " · gratis" : f.app ? " · app " + txt(f.app) : "") })));
  }
  if (ws.suggest_direct) fl.append(h("li", { class: "warn" }, h("span", { text: "Tu salida ya es 7.1 por hardware: la ruta directa da mejor 3D." })));
}
function drawSpeakers(l, on) {
  const svg = $("spk");
  svg.textContent = "";
  const cx = 120, cy = 105, r = 75;
  svg.append(s("circle", { cx, cy, r, fill: "none", stroke: "#2b3430", "stroke-dasharray": "3 4" }));
  const head = s("g", {});
  head.append(s("ellipse", { cx, cy, rx: 17, ry: 20, fill: "#3a423e" }), s("path", { d: `M${cx - 5} ${cy - 19} L${cx} ${cy - 27} L${cx + 5} ${cy - 19}`, fill: "#3a423e" }));
  svg.append(head);
  const spk = [["C", 0], ["FL", -30], ["FR", 30], ["SL", -l.side], ["SR", l.side], ["RL", -l.rear], ["RR", l.rear]];
  for (const [n, a] of spk) {
    const rad = (a * Math.PI) / 180;
    const x = cx + r * Math.sin(rad), y = cy - r * Math.cos(rad);
    svg.append(s("line", { x1: cx, y1: cy, x2: x, y2: y, stroke: "#26302b" }));
    svg.append(s("circle", { cx: x, cy: y, r: 13, class: "sp" + (on ? " on" : "") }));
    const t = s("text", { x, y });
    t.textContent = n;
    svg.append(t);
    const d = s("text", { x: cx + (r + 24) * Math.sin(rad), y: cy - (r + 22) * Math.cos(rad), fill: "#7f8a85" });
    d.textContent = Math.abs(a) + "°";
    if (a !== 0) svg.append(d);
  }
}
$("sp-on").addEventListener("change", (e) => act(e.target, "/api/apply", { spatial_on: e.target.checked }));
$("sp-head").addEventListener("change", (e) => act(e.target, "/api/apply", { hrir_head: e.target.value }));
$("sp-room").addEventListener("change", (e) => act(e.target, "/api/apply", { hrir_room: e.target.value }));
slider($("sp-fb"), null, (v) => fmt(v, 2), (v) => act($("sp-fb"), "/api/apply", { virt_fb: v }));
for (const r of document.querySelectorAll('input[name="sp-route"]')) r.addEventListener("change", () => act(r, "/api/apply", { sp_route: r.value }));

// ------------------------------------------------------------------ dynamics
function renderDyn(v, st) {
  $("dyn-on").checked = !!st.dyn_on;
  // The amounts do nothing while the dynamics is off.
  $("dyn-params").classList.toggle("inactive", !st.dyn_on);
  $("dyn-steps").disabled = $("dyn-floor").disabled = !st.dyn_on;
  $("dyn-off-note").hidden = !!st.dyn_on;
  const d = obj(st.dyn);
  setRange("dyn-steps", num(d.steps, 0.7), Math.round(num(d.steps, 0.7) * 100) + " %");
  setRange("dyn-floor", num(d.floor, 0.5), Math.round(num(d.floor, 0.5) * 100) + " %");
  const miss = $("dyn-missing");
  miss.textContent = "";
  if (obj(v.dyn_available).ok === false) {
    miss.append(h("div", { class: "warn", text: v.demo
      ? "Modo demostración: el archivo de QV Dynamics (dsp\\qvdyn.dll) no está en esta carpeta, así que la dinámica se guarda pero no se escribe en Equalizer APO."
      : "Falta el archivo de QV Dynamics (dsp\\qvdyn.dll): reinstala QV Audio para usar la dinámica." }));
  }
}
$("dyn-on").addEventListener("change", (e) => act(e.target, "/api/apply", { dyn_on: e.target.checked }));
const dynPatch = () => ({ steps: Number($("dyn-steps").value), floor: Number($("dyn-floor").value) });
slider($("dyn-steps"), null, (v) => Math.round(v * 100) + " %", () => act($("dyn-steps"), "/api/apply", { dyn: dynPatch() }));
slider($("dyn-floor"), null, (v) => Math.round(v * 100) + " %", () => act($("dyn-floor"), "/api/apply", { dyn: dynPatch() }));

// ------------------------------------------------------------------ EQ controls
slider($("intensity"), () => ({ intensity: Number($("intensity").value) }), (v) => v + " %", (v) => act($("intensity"), "/api/apply", { intensity: v }));
$("intensity").addEventListener("input", bandLabels);
slider($("gain"), null, (v) => signed(v, 1) + " dB", (v) => act($("gain"), "/api/apply", { gain_db: v }));
$("eq-reset").addEventListener("click", (e) => act(e.currentTarget, "/api/apply", { custom_eq: {} }));
$("up-save").addEventListener("click", (e) => act(e.currentTarget, "/api/userpreset", { action: "save", name: $("up-name").value }, (r, ok) => { if (ok) $("up-name").value = ""; }));
$("up-name").addEventListener("keydown", (e) => { if (e.key === "Enter") $("up-save").click(); });

// ------------------------------------------------------------------ device and Equalizer APO
$("device").addEventListener("change", (e) => act(e.target, "/api/apply", { device: e.target.value }));
$("dev-refresh").addEventListener("click", async (e) => {
  const b = e.currentTarget;
  try {
    const r = await post("/api/devices/refresh", {});
    await refresh();
    say(b, r && r.ok ? "Lista de dispositivos actualizada." : "No se pudo actualizar la lista.", r && r.ok ? "ok" : "err");
  } catch (err) { say(b, err.message, "err"); }
});
// In the demo these shortcuts open nothing, whatever the reply says.
const demoNothing = (b) => () => { if (S && S.demo) say(b, DEMO_NOTHING_OPENS, ""); };
$("eq-download").addEventListener("click", (e) => act(e.currentTarget, "/api/eqapo", { action: "download" }, demoNothing(e.currentTarget)));
$("eq-selector").addEventListener("click", (e) => act(e.currentTarget, "/api/eqapo", { action: "selector" }, demoNothing(e.currentTarget)));

// ------------------------------------------------------------------ power and A/B
$("power").addEventListener("click", (e) => {
  const b = e.currentTarget;
  const on = S && obj(S.state).active;
  if (on) act(b, "/api/history/revert", { point: 0 }).then((r) => toastReply(r));
  else act(b, "/api/apply", { force_point: true }).then((r) => toastReply(r));
});
function toastReply(r) { if (r && plain(r.msg)) toast(plain(r.msg)); }
$("ab").addEventListener("click", async (e) => {
  const b = e.currentTarget;
  const want = b.getAttribute("aria-pressed") !== "true";
  try {
    // The switch changes the state: a read sent meanwhile gives way to it.
    const { reply: r } = await postState("/api/ab", { on: want });
    if (r && typeof r.bypass === "boolean") setBypass(r.bypass);
    // A switch that worked is announced by its server event.
    if (!r || r.ok === false) toast(plain(r && r.msg, "No se pudo cambiar A/B."));
  } catch (err) { toast(err.message); }
});

// ------------------------------------------------------------------ history
// The newest points first, a page at a time; the reply to «Volver aquí»
// is shown in the entry that was clicked and stays there across re-reads.
const HIST_PAGE = 20;
let histShown = HIST_PAGE;
let histNote = null;   // { id, text, kind }
function when(t) {
  if (typeof t !== "number") return "";
  const d = new Date(t * 1000);
  const pad = (n) => String(n).padStart(2, "0");
  return pad(d.getDate()) + "/" + pad(d.getMonth() + 1) + "/" + d.getFullYear() + " " + pad(d.getHours()) + ":" + pad(d.getMinutes());
}
function renderHistory(hv) {
  const hist = obj(hv);
  const ul = $("hist");
  const events = arr(hist.events);
  const key = JSON.stringify([events.map((e) => [obj(e).id, !!obj(e).reverted]), hist.current, histShown, histNote]);
  if (ul.dataset.key === key) return;
  ul.dataset.key = key;
  const had = document.activeElement, fk = focusKey(had);
  ul.textContent = "";
  if (!events.length) ul.append(h("li", {}, h("span", { class: "note", text: "Todavía no hay cambios guardados." })));
  for (const ev of events.slice(0, histShown)) {
    const e = obj(ev);
    const cur = hist.current === e.id && e.id !== undefined;
    const li = h("li", { class: (cur ? "cur" : "") + (e.reverted ? " undone" : ""), "data-point": txt(e.id), "data-msg": "" });
    const det = arr(e.detail).map(txt);
    // A title that says little ("QV Audio activado") gives the lead to the
    // first detail line.
    const lead = det.length && txt(e.title) === "QV Audio activado";
    const left = h("div", {},
      h("div", { class: "t" }, h("span", { class: lead ? "lead-line" : "", title: txt(lead ? det[0] : e.title).slice(0, 300) }, isolated(lead ? det[0] : e.title)),
        cur ? h("span", { class: "badge on" }, "Actual") : null, e.reverted ? h("span", { class: "badge" }, "Deshecho") : null),
      h("div", { class: "when", text: "#" + txt(e.id) + " · " + when(e.time) + (lead ? " · " + txt(e.title) : "") }));
    const rest = lead ? det.slice(1) : det;
    if (rest.length) left.append(h("ul", {}, rest.map((d) => h("li", { title: d.slice(0, 300) }, isolated(d)))));
    const b = h("button", { class: "btn small", type: "button", "data-fk": "hist-" + txt(e.id), "aria-label": "Volver al punto " + txt(e.id) + ": " + txt(e.title).slice(0, 80) }, "Volver aquí");
    b.addEventListener("click", async () => {
      const show = (text, kind) => { histNote = { id: e.id, text, kind: "msg " + kind }; if (S) renderHistory(S.history); };
      show("Volviendo a este punto…", "busy");
      try {
        const { reply: r, draw } = await postState("/api/history/revert", { point: e.id });
        const ok = !!r && r.ok !== false;
        histNote = { id: e.id, text: plain(r && r.msg, ok ? "Hecho." : "No se pudo volver a ese punto."), kind: "msg " + (ok ? "ok" : "err") };
        if (!draw() && S) renderHistory(S.history);
      } catch (err) { show(err.message, "err"); }
    });
    const msg = h("div", { class: "msg", role: "status", "aria-live": "polite" });
    if (histNote && histNote.id === e.id) { msg.textContent = histNote.text; msg.className = histNote.kind; }
    li.append(left, b, msg);
    ul.append(li);
  }
  const left = events.length - Math.min(events.length, histShown);
  const more = $("hist-more");
  more.hidden = left <= 0;
  more.textContent = "Ver " + Math.min(HIST_PAGE, left) + " más antiguos (quedan " + left + ")";
  const init = hist.initial;
  const zero = $("hist-zero");
  zero.title = init && typeof init.time === "number" ? "Antes del " + when(init.time) : "";
  if (fk && had && !had.isConnected) { const again = document.querySelector(fk); if (again) again.focus({ preventScroll: true }); }
  if (histNote && !histNote.seen) {
    histNote.seen = true;
    const m = ul.querySelector('li[data-point="' + CSS.escape(txt(histNote.id)) + '"] > .msg');
    if (m) m.scrollIntoView({ block: "nearest" });
  }
}
$("hist-more").addEventListener("click", () => {
  histShown += HIST_PAGE;
  if (S) renderHistory(S.history);
});
$("hist-zero").addEventListener("click", (e) => act(e.currentTarget, "/api/history/revert", { point: 0 }));

// ------------------------------------------------------------------ hotkeys, push-to-talk, party
const HK_ACTIONS = { preset_next: "Siguiente preset", ab: "Cambiar A/B" };
function renderKeys(v) {
  const hk = obj(v.hotkeys);
  for (const a of Object.keys(HK_ACTIONS)) fieldValue("hk-" + a, txt(obj(hk[a]).key));
  checkHotkeys();
  fieldValue("ptt", txt(v.ptt));
  if (v.demo) badge($("ptt-state"), "Modo demostración: la tecla no se escucha", "");
  const p = obj(v.party);
  const ov = obj(p.overlay);
  fieldValue("pt-name", txt(p.name));
  $("pt-mode").value = p.mode === "ptt" ? "ptt" : "voz";
  vadActive();
  setRange("pt-vad", num(p.vad, 0.5), Math.round(num(p.vad, 0.5) * 100) + " %");
  setRange("pt-vol", num(p.vol, 1), Math.round(num(p.vol, 1) * 100) + " %");
  const outs = [{ value: "", label: "La de Windows (predeterminada)" }].concat(arr(v.devices).map((d) => ({ value: txt(d.name), label: txt(d.name) })));
  if (p.out && !outs.some((o) => o.value === p.out)) outs.push({ value: txt(p.out), label: txt(p.out) + " (no conectado)" });
  setSelect($("pt-out"), outs, txt(p.out || ""));
  const mics = [{ value: "", label: "El de Windows (predeterminado)" }].concat(arr(V && V.mics).map((d) => ({ value: txt(d.name), label: txt(d.name) })));
  if (p.mic && !mics.some((o) => o.value === p.mic)) mics.push({ value: txt(p.mic), label: txt(p.mic) + " (no conectado)" });
  setSelect($("pt-mic"), mics, txt(p.mic || ""));
  $("ov-on").checked = ov.on === undefined ? true : !!ov.on;
  $("ov-only").checked = !!ov.only_talk;
  $("ov-pos").value = ["tl", "tr", "bl", "ml"].includes(ov.pos) ? ov.pos : "br";
  $("ov-size").value = ov.size === "s" || ov.size === "l" ? ov.size : "m";
  const op = Math.max(30, Math.min(100, num(ov.opacity, 85) || 85));
  setRange("ov-opacity", op, op + " %");
  const ps = $("party-state");
  ps.textContent = "";
  ps.append(h("dt", { text: "Servicio" }), h("dd", { text: v.party_server ? "Configurado" : "Sin servicio de party configurado" }));
  ps.append(h("dt", { text: "Estado" }), h("dd", { text: party.active ? "En party " + party.code : "Sin party activa" }));
  if (party.members.length) {
    const ul = h("ul", { class: "lines" });
    for (const m of party.members) ul.append(h("li", { class: "clip", title: m.name }, m.talk ? icon("speaker") : null, bdi(m.name), m.me ? " (tú)" : "", m.talk ? " habla" : ""));
    ps.append(h("dt", { text: "Miembros" }), h("dd", {}, ul));
  }
}
// The party chat itself runs in this page; while none is joined the page
// reports an inactive party (which also tells us whether the overlay works).
const party = { active: false, code: "", members: [] };
async function reportParty() {
  try {
    const r = await post("/api/party/state", party);
    const err = r && r.overlay_err ? txt(r.overlay_err) : "";
    $("ov-err").textContent = plain(err);
    if (r && r.ok === false) $("ov-err").textContent = plain(r.msg, "No se pudo avisar al overlay.");
  } catch (e) { /* shown by the stale banner */ }
}

let recording = null;
function keyName(e) {
  const k = e.key, c = e.code;
  if (/^F([1-9]|1[0-9]|2[0-4])$/.test(k)) return k;
  if (c === "Space") return "Space";
  if (c === "Backquote") return "`";
  const named = { PageUp: "PageUp", PageDown: "PageDown", End: "End", Home: "Home", Insert: "Insert", Pause: "Pause", CapsLock: "CapsLock", ScrollLock: "ScrollLock" };
  if (named[k]) return named[k];
  if (/^Key[A-Z]$/.test(c)) return c.slice(3);
  if (/^Digit[0-9]$/.test(c)) return c.slice(5);
  if (k && k.length === 1 && /[\p{L}\p{N}]/u.test(k)) return k.toUpperCase();
  return null;
}
function startRecord(btn) {
  const inp = $(btn.dataset.rec);
  const single = btn.dataset.single === "1";
  if (recording) stopRecord();
  recording = inp;
  const old = inp.value;
  btn.textContent = "Pulsa la tecla… (Esc cancela)";
  btn.setAttribute("aria-pressed", "true");
  const done = (val) => {
    if (val !== null && val !== old) { inp.value = val; markDirty(inp.id); }
    stopRecord();
    checkHotkeys();
  };
  const onKey = (e) => {
    if (e.key === "Tab") { done(null); return; }
    e.preventDefault();
    e.stopPropagation();
    if (e.key === "Escape") { inp.value = old; done(null); return; }
    if (e.key === "Backspace" || e.key === "Delete") { done(""); return; }
    const name = keyName(e);
    if (!name) return;   // a modifier alone: wait for the key
    if (single) { done(name); return; }
    const mods = [];
    if (e.ctrlKey) mods.push("Ctrl");
    if (e.altKey) mods.push("Alt");
    if (e.shiftKey) mods.push("Shift");
    if (e.metaKey) mods.push("Win");
    done(mods.concat(name).join("+"));
  };
  const onMouse = (e) => {
    if (e.button === 3 || e.button === 4) { e.preventDefault(); done(e.button === 3 ? "Mouse4" : "Mouse5"); }
  };
  window.addEventListener("keydown", onKey, true);
  window.addEventListener("mousedown", onMouse, true);
  recording.stop = () => {
    window.removeEventListener("keydown", onKey, true);
    window.removeEventListener("mousedown", onMouse, true);
    btn.textContent = "Grabar";
    btn.setAttribute("aria-pressed", "false");
  };
}
function stopRecord() {
  if (recording && recording.stop) recording.stop();
  recording = null;
}
for (const b of document.querySelectorAll("[data-rec]")) b.addEventListener("click", () => startRecord(b));
// A combination as the program reads it (modifiers Ctrl, Alt, Shift, Win
// and exactly one key: F1-F24, a named key, one letter or digit), in its
// display form; null when the text is no combination, "" when it is empty.
const NAMED_KEYS = { TAB: "Tab", PAUSE: "Pause", CAPSLOCK: "CapsLock", SPACE: "Space", PAGEUP: "PageUp", PAGEDOWN: "PageDown", END: "End", HOME: "Home", INSERT: "Insert", SCROLLLOCK: "ScrollLock", MOUSE4: "Mouse4", MOUSE5: "Mouse5", "`": "`" };
const MODIFIERS = [["CTRL", "Ctrl"], ["ALT", "Alt"], ["SHIFT", "Shift"], ["WIN", "Win"]];
function comboForm(text) {
  const t = txt(text).trim();
  if (!t) return "";
  const mods = new Set();
  let key = null, keys = 0;
  for (const tok of t.toUpperCase().replace(/ /g, "").split("+")) {
    const m = MODIFIERS.find(([k]) => k === tok);
    if (m) { mods.add(m[1]); continue; }
    keys += 1;
    if (/^F([1-9]|1[0-9]|2[0-4])$/.test(tok)) key = tok;
    else if (NAMED_KEYS[tok]) key = NAMED_KEYS[tok];
    else if (Array.from(tok).length === 1 && /^[\p{Alphabetic}\p{Nd}\p{Nl}\p{No}]$/u.test(tok)) key = tok;
    else return null;
  }
  if (keys !== 1 || !key) return null;
  return MODIFIERS.map(([, d]) => d).filter((d) => mods.has(d)).concat(key).join("+");
}
const clampText = (t, n) => (t.length > n ? t.slice(0, n - 1) + "…" : t);
// Checks both bindings in the card; marks and explains what cannot be saved.
function checkHotkeys() {
  let good = true;
  const forms = {};
  for (const a of Object.keys(HK_ACTIONS)) forms[a] = comboForm($("hk-" + a).value);
  for (const a of Object.keys(HK_ACTIONS)) {
    const inp = $("hk-" + a), st = $("hk-" + a + "-st");
    const reg = obj(obj(S && S.hotkeys)[a]);
    const other = Object.keys(HK_ACTIONS).find((b) => b !== a && forms[b] && forms[b] === forms[a]);
    let text, bad = false;
    if (forms[a] === null) { text = "«" + clampText(inp.value.trim(), 30) + "» no es una combinación: usa Ctrl, Alt, Shift o Win y una tecla (F1–F24, letra o número), por ejemplo Ctrl+Alt+P."; bad = true; }
    else if (other && (dirty.has(inp.id) !== dirty.has("hk-" + other) ? dirty.has(inp.id) : a === "ab")) { text = "Esa combinación ya es la de «" + HK_ACTIONS[other] + "»: elige otra."; bad = true; }
    else if (dirty.has(inp.id)) text = forms[a] ? "Sin guardar: " + forms[a] + "." : "Sin guardar: sin atajo.";
    else if (reg.ok === false) { text = "No se pudo registrar: elige otra combinación."; bad = true; }
    else if (!forms[a]) text = "Sin atajo.";
    else text = S && S.demo ? "Modo demostración: se guarda, pero no se registra en Windows." : "Activo en todo Windows.";
    st.textContent = text;
    st.title = text.length > 60 ? text : "";
    st.className = "note clip2" + (bad ? " err" : "");
    inp.setAttribute("aria-invalid", bad && reg.ok !== false ? "true" : "false");
    if (bad && reg.ok !== false) good = false;
  }
  return good;
}
for (const a of Object.keys(HK_ACTIONS)) $("hk-" + a).addEventListener("input", (e) => { markDirty(e.target.id); checkHotkeys(); });
$("hk-save").addEventListener("click", (e) => {
  const b = e.currentTarget;
  if (!checkHotkeys()) { say(b, "Corrige los atajos marcados antes de guardar.", "err"); return; }
  const body = {};
  for (const a of Object.keys(HK_ACTIONS)) body[a] = comboForm($("hk-" + a).value);
  act(b, "/api/prefs", { hotkeys: body }, (r, ok) => {
    if (ok) markSaved("hk-preset_next", "hk-ab");
    if (r && r.hotkeys && S) { S.hotkeys = r.hotkeys; for (const a of Object.keys(HK_ACTIONS)) $("hk-" + a).value = txt(obj(r.hotkeys[a]).key); renderKeys(S); showAbKey(obj(r.hotkeys.ab).key); }
    if (ok && S && S.demo) say(b, msgFor(b).textContent + " En el modo demostración no se registran en Windows.", "ok");
  });
});
$("ptt").addEventListener("input", () => markDirty("ptt"));
$("ptt-save").addEventListener("click", (e) => act(e.currentTarget, "/api/prefs", { ptt: $("ptt").value.trim() }, (r, ok) => {
  if (!ok) return;
  markSaved("ptt");
  if (S && S.demo) say(e.target, msgFor(e.target).textContent + " · Modo demostración: la tecla no se escucha.", "ok");
  refresh();
}));
// Voice detection does nothing while the party talks with a key.
function vadActive() {
  const ptt = $("pt-mode").value === "ptt";
  $("pt-vad").disabled = ptt;
  $("pt-vad-field").classList.toggle("inactive", ptt);
  $("pt-vad-note").hidden = !ptt;
}
$("pt-mode").addEventListener("change", vadActive);
function partyPatch() {
  return {
    name: $("pt-name").value, mode: $("pt-mode").value, vad: Number($("pt-vad").value), vol: Number($("pt-vol").value),
    mic: $("pt-mic").value, out: $("pt-out").value,
    overlay: { on: $("ov-on").checked, pos: $("ov-pos").value, size: $("ov-size").value, opacity: Number($("ov-opacity").value), only_talk: $("ov-only").checked },
  };
}
function saveParty(el) {
  act(el, "/api/prefs", { party: partyPatch() }, (r, ok) => {
    if (ok) { markSaved("pt-name"); say(el, "Preferencias guardadas.", "ok"); refresh(); }
  });
}
$("pt-name").addEventListener("input", () => markDirty("pt-name"));
for (const id of ["pt-mode", "pt-mic", "pt-out", "ov-on", "ov-only", "ov-pos", "ov-size"]) $(id).addEventListener("change", (e) => saveParty(e.target));
$("pt-name").addEventListener("change", (e) => saveParty(e.target));
slider($("pt-vad"), null, (v) => Math.round(v * 100) + " %", () => saveParty($("pt-vad")));
slider($("pt-vol"), null, (v) => Math.round(v * 100) + " %", () => saveParty($("pt-vol")));
slider($("ov-opacity"), null, (v) => v + " %", () => saveParty($("ov-opacity")));

// ------------------------------------------------------------------ microphone
let V = null;           // last /api/voz object
const VOZ_GROUPS = [
  ["Compuerta de ruido", [["gate_on", "Compuerta", "sw"], ["gate_open", "Abre a", "dB"], ["gate_close", "Cierra a", "dB"], ["gate_att", "Ataque", "ms"], ["gate_hold", "Espera", "ms"], ["gate_rel", "Liberación", "ms"]]],
  ["Ganancia y ecualizador", [["gain", "Ganancia", "dB"], ["eq_on", "Ecualizador", "sw"], ["eq_cut", "Corte de graves", "Hz"], ["eq_low", "Graves", "dB"], ["eq_mid", "Medios", "dB"], ["eq_high", "Agudos", "dB"]]],
  ["Compresor", [["comp_on", "Compresor", "sw"], ["comp_ratio", "Relación", ":1"], ["comp_thr", "Umbral", "dB"], ["comp_att", "Ataque", "ms"], ["comp_rel", "Liberación", "ms"], ["comp_out", "Ganancia de salida", "dB"]]],
  ["Limitador", [["lim_on", "Limitador", "sw"], ["lim_thr", "Techo", "dB"], ["lim_rel", "Liberación", "ms"]]],
];
async function loadVoz() {
  try {
    const v = await getJson("/api/voz");
    if (v && v.voz) renderVoz(v);
    else say($("voz-on"), plain(v && v.msg, "No se pudo leer QV Voz."), "err");
  } catch (e) { say($("voz-on"), e.message, "err"); }
}
function renderVoz(v) {
  V = v;
  const z = obj(v.voz);
  $("voz-on").checked = !!z.on;
  const mics = arr(v.mics);
  const items = [{ value: "", label: "Automático (el de Windows)" }].concat(mics.map((m) => ({ value: txt(m.id), label: txt(m.name) + (m.default ? " (predeterminado)" : "") })));
  if (z.dev && !mics.some((m) => m.id === z.dev)) items.push({ value: txt(z.dev), label: "Micrófono no conectado" });
  setSelect($("voz-dev"), items, txt(z.dev || ""));
  const st = $("voz-status");
  st.textContent = "";
  const dl = h("dl", { class: "kv" });
  const mic = v.mic ? txt(obj(v.mic).name) : "";
  dl.append(h("dt", { text: "Micrófono en uso" }), h("dd", { class: "clip", title: mic.slice(0, 300) }, mic ? bdi(mic) : "Ninguno"));
  const e = obj(v.eqapo);
  dl.append(h("dt", { text: "Equalizer APO" }), h("dd", { text: !e.installed ? "No instalado" : e.on_mic === true ? "Procesa este micrófono" : e.on_mic === false ? "No procesa este micrófono" : "Sin comprobar" }));
  dl.append(h("dt", { text: "Latencia" }), h("dd", { text: fmt(num(v.latency_ms, 0), 1) + " ms" }));
  st.append(dl);
  if (!mic) st.append(h("div", { class: "warn", text: "No encontré un micrófono real. Conecta uno o elígelo en el panel de grabación de Windows." }));
  if (e.installed && e.on_mic === false) st.append(h("div", { class: "warn", text: "Equalizer APO no está activo en este micrófono: márcalo en su selector de dispositivos (pestaña de grabación) y reinicia." }));
  if (!v.dll) st.append(h("div", { class: "warn", text: v.demo ? "Modo demostración: el plug-in QV Voz (dsp\\qvvoz.dll) no está en esta carpeta; los ajustes se guardan igual." : "Falta el plug-in QV Voz (dsp\\qvvoz.dll): reinstala QV Audio." }));
  else if (v.dll_err) st.append(h("div", { class: "alert", text: "QV Voz no se puede cargar" + (plain(v.dll_err) ? ": " + plain(v.dll_err) : ": reinstala QV Audio o revisa tu antivirus.") }));
  $("voz-summary").textContent = "Cadena: " + txt(v.summary);
  // presets
  const box = $("voz-presets");
  const list = arr(v.presets).concat([{ id: "propio", name: "Propio", desc: "Tus propios ajustes finos." }]);
  const key = JSON.stringify(list.map((p) => [p.id, p.name]));
  if (box.dataset.key !== key) {
    box.textContent = "";
    for (const p of list) {
      const b = h("button", { class: "preset", type: "button", "data-voz": txt(p.id), "aria-pressed": "false", title: txt(p.desc) }, h("span", { class: "nm", text: txt(p.name) }));
      b.addEventListener("click", () => vozAct(b, { preset: p.id }));
      box.append(b);
    }
    box.dataset.key = key;
  }
  for (const b of box.children) b.setAttribute("aria-pressed", b.dataset.voz === z.preset ? "true" : "false");
  const cur = list.find((p) => p.id === z.preset);
  $("voz-preset-desc").textContent = cur ? txt(cur.desc) : "";
  if (z.gate_meas) $("voz-preset-desc").append(h("span", { text: " · Compuerta medida: abre a " + txt(obj(z.gate_meas).open) + " dB, cierra a " + txt(obj(z.gate_meas).close) + " dB." }));
  // parameters
  const specs = {};
  for (const p of arr(v.params)) specs[p.k] = p;
  const pb = $("voz-params");
  if (!pb.childElementCount) {
    for (const [title, rows] of VOZ_GROUPS) {
      const g = h("div", {}, h("h3", { text: title }));
      for (const [k, label, unit] of rows) {
        const sp = obj(specs[k]);
        const id = "vz-" + k;
        if (unit === "sw") {
          const c = h("input", { id, type: "checkbox" });
          c.addEventListener("change", () => vozAct(c, { p: { [k]: c.checked ? 1 : 0 } }));
          g.append(h("label", { class: "check" }, c, " ", label));
        } else {
          const inp = h("input", { id, type: "range", min: num(sp.lo, 0), max: num(sp.hi, 1), step: num(sp.step, 1) });
          g.append(h("div", { class: "field" }, h("label", { for: id }, label, " ", h("output", { id: id + "-v", for: id })), inp));
          slider(inp, null, (val) => vozLabel(val, unit), (val) => vozAct(inp, { p: { [k]: val } }));
        }
      }
      pb.append(g);
    }
  }
  const p = obj(z.p);
  for (const [, rows] of VOZ_GROUPS) for (const [k, , unit] of rows) {
    const el = $("vz-" + k);
    if (unit === "sw") el.checked = num(p[k], 0) >= 0.5;
    else setRange("vz-" + k, num(p[k], 0), vozLabel(num(p[k], 0), unit));
  }
  renderKeys(S || {});
}
function vozLabel(v, unit) {
  if (unit === ":1") return fmt(v, v % 1 ? 1 : 0) + ":1";
  if (unit === "Hz") return v ? v + " Hz" : "sin corte";
  return (unit === "dB" ? fmt(v, v % 1 ? 1 : 0) : String(v)) + " " + unit;
}
async function vozAct(el, body) {
  say(el, "Aplicando…", "busy");
  try {
    const r = await post("/api/voz", body);
    if (r && r.voz) renderVoz(r);
    if (r && r.ok === false) say(el, plain(r.msg, "No se pudo aplicar."), "err");
    else say(el, "Aplicado.", "ok");
    return r;
  } catch (e) { say(el, e.message, "err"); if (V) renderVoz(V); return null; }
}
$("voz-on").addEventListener("change", (e) => vozAct(e.target, { on: e.target.checked }));
$("voz-dev").addEventListener("change", (e) => vozAct(e.target, { dev: e.target.value || null }));

// Meters: polled about ten times a second while this view is visible.
const METERS = [["in", "Entrada", "db"], ["out", "Salida", "db"], ["comp", "Compresión", "gr"], ["lim", "Limitador", "gr"]];
let meterTimer = null, meterBusy = false;
function buildMeters() {
  const box = $("meters");
  if (box.childElementCount) return;
  for (const [k, label] of METERS) {
    box.append(h("div", { class: "meter", id: "m-" + k, role: "meter", "aria-label": label, "aria-valuemin": -60, "aria-valuemax": 0 },
      h("span", { text: label }), h("div", { class: "bar" }, h("div", { class: "fill" + (k === "comp" || k === "lim" ? " red" : "") })), h("span", { class: "num", text: "–" })));
  }
  box.append(h("div", { class: "meter", id: "m-gate" }, h("span", { text: "Compuerta" }), h("span", { class: "badge lamp", text: "–" }), h("span", {})));
}
function setBar(row, frac, label) {
  row.querySelector(".fill").style.width = Math.max(0, Math.min(1, frac)) * 100 + "%";
  row.querySelector(".num").textContent = label;
}
function dbFrac(db) { return (num(db, -100) + 60) / 60; }
function showMeter(r) {
  buildMeters();
  const note = $("meter-note");
  const m = r && r.meter;
  const rows = $("meters");
  if (m && typeof m === "object") {
    rows.hidden = false;
    note.textContent = V && V.demo ? "Modo demostración: los medidores de QV Voz son una simulación." : "";
    for (const [k, , kind] of METERS) {
      const row = $("m-" + k);
      const val = m[k];
      if (typeof val !== "number") { setBar(row, 0, "–"); continue; }
      if (kind === "gr") setBar(row, val / 20, val > 0.05 ? "−" + fmt(val, 1) + " dB" : "0 dB");
      else setBar(row, dbFrac(val), val <= -100 ? "silencio" : fmt(val, 0) + " dB");
      row.setAttribute("aria-valuenow", String(Math.round(val)));
    }
    const gate = $("m-gate").querySelector(".lamp");
    const open = num(m.gate, 0) >= 0.5;
    gate.className = "badge lamp " + (open ? "on" : "off");
    gate.textContent = open ? "abierta" : "cerrada";
  } else {
    rows.hidden = true;
    const pl = r && r.plugin;
    note.textContent = pl && typeof pl.age === "number"
      ? "QV Voz dejó de enviar medidas hace " + fmt(pl.age / 1000, 1) + " s: el audio del micrófono no está pasando por el plug-in."
      : "Sin medidores de QV Voz: el plug-in no está cargado (activa QV Voz y usa el micrófono, o haz el autodiagnóstico).";
  }
  const app = $("app-level-row"), an = $("app-level-note");
  if (r && typeof r.app === "number") {
    app.hidden = false;
    setBar(app, dbFrac(r.app), fmt(r.app, 0) + " dB");
    an.textContent = "";
  } else {
    app.hidden = true;
    an.textContent = r && plain(r.app_err) ? "Nivel del micrófono: " + plain(r.app_err)
      : V && V.demo ? "Modo demostración: no hay nivel real del micrófono." : "No hay nivel del micrófono (¿está conectado y sin silenciar?).";
  }
  if (r && recId && r.rec === recId && r.rec_ready) clipReady();
}
// One poll at a time: a call while one is on its way changes nothing.
function meterLoop() {
  if (meterBusy) return;
  clearTimeout(meterTimer);
  meterTimer = null;
  const wanted = (view === "mic" && document.visibilityState === "visible") || recWaiting;
  if (!wanted) return;
  meterBusy = true;
  const t0 = Date.now();
  getJson("/api/voz/meter").then(showMeter).catch(() => {}).finally(() => {
    meterBusy = false;
    meterTimer = setTimeout(meterLoop, Math.max(20, 100 - (Date.now() - t0)));
  });
}
document.addEventListener("visibilitychange", () => { if (document.visibilityState === "visible") { meterLoop(); refresh(); } });

// Background noise: the median input level over three seconds of silence.
$("voz-noise").addEventListener("click", async (e) => {
  const b = e.currentTarget;
  b.disabled = true;
  const vals = [];
  say(b, "Midiendo… no hables durante 3 segundos.", "busy");
  const end = Date.now() + 3000;
  while (Date.now() < end) {
    try {
      const r = await getJson("/api/voz/meter");
      const lv = typeof r.app === "number" ? r.app : r.meter && typeof r.meter.det === "number" ? r.meter.det : null;
      if (lv !== null && lv > -150) vals.push(lv);
    } catch (err) { break; }
    await new Promise((res) => setTimeout(res, 100));
  }
  b.disabled = false;
  if (!vals.length) { say(b, "No llegó ningún nivel del micrófono: no se puede medir el ruido.", "err"); return; }
  vals.sort((a, c) => a - c);
  const noise = Math.round(vals[Math.floor(vals.length / 2)]);
  const r = await vozAct(b, { noise });
  if (r && r.ok !== false) say(b, "Ruido de fondo: " + noise + " dB. La compuerta se ajustó a tu cuarto.", "ok");
});

// Before/after recording.
let recId = 0, recWaiting = false, recTimer = null;
$("rec").addEventListener("click", async (e) => {
  const b = e.currentTarget;
  b.disabled = true;
  $("rec-out").hidden = true;
  try {
    const r = await post("/api/voz/rec", {});
    if (!r || !r.ok) {
      say(b, plain(r && r.msg, "No se puede grabar: QV Voz no está cargado en el micrófono."), "err");
      b.disabled = false;
      return;
    }
    recId = r.id;
    recWaiting = true;
    let left = 5;
    say(b, "Grabando… habla normal (" + left + " s)", "busy");
    clearInterval(recTimer);
    recTimer = setInterval(() => {
      left -= 1;
      if (left > 0) say(b, "Grabando… habla normal (" + left + " s)", "busy");
      else { say(b, "Preparando la grabación…", "busy"); clearInterval(recTimer); }
    }, 1000);
    // Give up when the plug-in never serves the clip.
    setTimeout(() => { if (recWaiting && recId === r.id) { recWaiting = false; b.disabled = false; say(b, "La grabación no llegó: QV Voz no respondió.", "err"); } }, 20000);
    meterLoop();
  } catch (err) { say(b, err.message, "err"); b.disabled = false; }
});
function clipReady() {
  if (!recWaiting) return;
  recWaiting = false;
  clearInterval(recTimer);
  $("rec-antes").src = "/api/voz/wav?which=antes&id=" + encodeURIComponent(recId);
  $("rec-despues").src = "/api/voz/wav?which=despues&id=" + encodeURIComponent(recId);
  $("rec-out").hidden = false;
  $("rec").disabled = false;
  say($("rec"), "Listo: escucha antes y después.", "ok");
}

// Self-diagnosis.
const VERDICTS = {
  sin_mic: ["alert", "No encontré ningún micrófono para probar."],
  error: ["alert", "No se pudo escribir la configuración de prueba en Equalizer APO."],
  sin_senal: ["alert", "El micrófono no dio señal: revisa que no esté silenciado y que haya sonido durante la prueba."],
  apo_no_procesa: ["alert", "Equalizer APO no procesa este micrófono. Márcalo en el selector de dispositivos de Equalizer APO (pestaña de grabación) y reinicia Windows."],
  vst_no_carga: ["alert", "Equalizer APO procesa el micrófono, pero no carga QV Voz. Reinstala QV Audio o revisa tu antivirus."],
  vst_sin_medidor: ["warn", "QV Voz funciona, pero sus medidores no llegan a la app. Los filtros se aplican igual."],
  todo_ok: ["okbox", "Todo funciona: Equalizer APO procesa tu micrófono y QV Voz está cargado."],
};
let diagTimer = null;
// The demo has no microphone level to measure, while its meters are
// simulated: a verdict would contradict them, so it is not run at all.
let diagRunning = false;
function diagMode() {
  const demo = !!(S && S.demo);
  $("diag-demo").hidden = !demo;
  $("diag-steps").hidden = demo;
  $("diag").disabled = demo || diagRunning;
  if (demo) $("diag-result").textContent = "";
  return demo;
}
function showDiag(d) {
  diagRunning = !!(d && d.running);
  if (diagMode()) return;
  const running = diagRunning;
  for (const li of $("diag-steps").children) li.className = running && li.dataset.step === d.step ? "now" : "";
  const out = $("diag-result");
  out.textContent = "";
  if (running) out.append(h("p", { class: "note", text: d.step === "inicio" ? "Preparando…" : "Midiendo: " + txt(d.step) }));
  const res = d && d.result;
  // The «en marcha» line is gone once the verdict is there.
  if (!running && /en marcha/.test(msgFor($("diag")).textContent)) say($("diag"), "", "");
  if (!running && res && typeof res === "object") {
    const [cls, text] = VERDICTS[res.verdict] || ["warn", "Resultado: " + txt(res.verdict)];
    const box = h("div", { class: cls, text });
    if (plain(res.error)) box.append(h("div", { class: "note", text: plain(res.error) }));
    out.append(box);
    if ("base" in res) {
      const dl = h("dl", { class: "kv" });
      const lv = (x) => (typeof x === "number" ? fmt(x, 1) + " dB" : "sin lectura");
      dl.append(h("dt", { text: "Micrófono" }), h("dd", { text: txt(res.mic) }));
      dl.append(h("dt", { text: "Sin filtros" }), h("dd", { text: lv(res.base) }));
      dl.append(h("dt", { text: "Equalizer APO −40 dB" }), h("dd", { text: lv(res.native) }));
      dl.append(h("dt", { text: "QV Voz −30 dB" }), h("dd", { text: lv(res.vst) }));
      dl.append(h("dt", { text: "Medidores" }), h("dd", { text: res.shm ? "llegan" : "no llegan" }));
      if (plain(res.app_err)) dl.append(h("dt", { text: "Medidor" }), h("dd", { text: plain(res.app_err) }));
      out.append(dl);
    }
  }
  clearTimeout(diagTimer);
  if (running) diagTimer = setTimeout(pollDiag, 400);
}
async function pollDiag() {
  try {
    const d = await getJson("/api/voz/diag");
    if (d && d.ok === false) { say($("diag"), plain(d.msg, "No se pudo leer el diagnóstico."), "err"); return; }
    showDiag(d);
  } catch (e) { say($("diag"), e.message, "err"); }
}
$("diag").addEventListener("click", async (e) => {
  const b = e.currentTarget;
  if (S && S.demo) return;
  try {
    const r = await post("/api/voz/diag", {});
    if (!r || r.ok === false) { say(b, plain(r && r.msg, "No se pudo iniciar el diagnóstico."), "err"); return; }
    say(b, "Diagnóstico en marcha…", "busy");
    showDiag({ running: true, step: "inicio" });
  } catch (err) { say(b, err.message, "err"); }
});

// ------------------------------------------------------------------ system
async function loadAutostart() {
  try {
    const r = await getJson("/api/autostart");
    showAutostart(r);
  } catch (e) { say($("autostart"), e.message, "err"); }
}
// Start with Windows: the box shows the task as it is. Where the feature is
// not available (the demo, or a program that says so) the box is switched
// off and the reason is said once, in plain words.
const AUTOSTART_DEMO = "No disponible en el modo demostración: aquí no se crea ninguna tarea de Windows.";
function autostartUnavailable(text) {
  const c = $("autostart");
  c.checked = false;
  c.disabled = true;
  c.closest(".check").classList.add("inactive");
  say(c, text, "");
}
function showAutostart(r) {
  const c = $("autostart");
  if (S && S.demo) { autostartUnavailable(AUTOSTART_DEMO); return; }
  if (r && r.supported === false) { autostartUnavailable(plain(r.msg, "El inicio con Windows no está disponible en este equipo.")); return; }
  // A query that failed answers "enabled": false with "ok": false: that is
  // no answer, and the box keeps what it showed.
  if (r && typeof r.enabled === "boolean" && r.ok !== false) c.checked = r.enabled;
  const text = plain(r && r.msg);
  if (r && r.ok === false) say(c, text || "No se pudo leer el inicio con Windows.", "err");
  else if (text) say(c, text, "");
}
$("autostart").addEventListener("change", async (e) => {
  const c = e.target;
  const want = c.checked;
  if (S && S.demo) { autostartUnavailable(AUTOSTART_DEMO); return; }
  say(c, "Aplicando…", "busy");
  try {
    const r = await post("/api/autostart", { on: want });
    // The reply tells the task's state when anybody knows it; a switch that
    // failed without that leaves the box as it was before the click.
    if (r && typeof r.enabled === "boolean") c.checked = r.enabled;
    else if (!r || r.ok === false) c.checked = !want;
    if (r && r.supported === false) autostartUnavailable(plain(r.msg, "El inicio con Windows no está disponible en este equipo."));
    else if (!r || r.ok === false) say(c, plain(r && r.msg, want ? "No se pudo activar el inicio con Windows." : "No se pudo quitar el inicio con Windows."), "err");
    else say(c, plain(r.msg, r.enabled ? "QV Audio se abrirá al iniciar Windows." : "QV Audio ya no se abrirá al iniciar Windows."), "ok");
  } catch (err) {
    c.checked = !want;
    say(c, err.message, "err");
  }
});

const RUNNING = ["checking", "downloading", "verifying", "installing"];
const PHASES = { idle: "Sin buscar todavía", checking: "Buscando…", uptodate: "Tienes la última versión", available: "Hay una versión nueva", error: "No se pudo comprobar", downloading: "Descargando…", verifying: "Comprobando el archivo…", installing: "Instalando…" };
const UPD_NO_SERVER = "no se pudo conectar con el servidor de actualizaciones.";
const UPD_DEMO = "No se pudo buscar: en el modo demostración no hay servidor de actualizaciones.";
let updTimer = null;
// Set when the player pressed «Buscar ahora»: the outcome of that check is
// then said in the card's message line once it is known.
let updAsked = false;
function updOutcome(u) {
  const at = typeof u.last_check === "number" && u.last_check > 0 ? " (" + when(u.last_check) + ")" : "";
  if (u.phase === "available" || u.available) return ["Búsqueda hecha: hay una versión nueva, la " + txt(obj(u.latest).version) + ".", "ok"];
  if (u.phase === "uptodate") return ["Búsqueda hecha" + at + ": ya tienes la última versión.", "ok"];
  if (u.phase === "error") return [S && S.demo ? UPD_DEMO : plain(u.msg, "No se pudo buscar: " + UPD_NO_SERVER), "err"];
  return ["Búsqueda hecha" + at + ".", "ok"];
}
async function loadUpdate() {
  try { showUpdate(await getJson("/api/update")); } catch (e) { say($("upd-check"), e.message, "err"); }
}
function showUpdate(u, el) {
  clearTimeout(updTimer);
  const info = $("upd-info");
  info.textContent = "";
  const has = u && typeof u.phase === "string";
  for (const id of ["upd-check", "upd-auto"]) $(id).disabled = !has;
  if (!has) {
    // The program answers that updates are not available in this build.
    info.append(h("dt", { text: "Versión" }), h("dd", { text: S ? txt(S.version) : "" }));
    say(el || $("upd-check"), plain(u && u.msg, "No se pudo leer el estado de las actualizaciones."), "err");
    $("upd-install").hidden = $("upd-dismiss").hidden = true;
    $("upd-progress").hidden = true;
    return;
  }
  info.append(h("dt", { text: "Versión instalada" }), h("dd", { text: txt(u.current) }));
  // A failed check that nobody asked for here (the automatic one at start)
  // is not shown as a failure of the page: the status says it has not been
  // checked yet, and why, in plain words.
  const unasked = u.phase === "error" && !updAsked;
  info.append(h("dt", { text: "Estado" }), h("dd", { text: unasked ? (S && S.demo ? "Sin comprobar (modo demostración)" : "Sin comprobar") : PHASES[u.phase] || "Sin comprobar" }));
  if (u.latest && typeof u.latest === "object") info.append(h("dt", { text: "Nueva versión" }), h("dd", { text: txt(u.latest.version) }));
  if (typeof u.last_check === "number" && u.last_check > 0) info.append(h("dt", { text: "Última búsqueda" }), h("dd", { text: when(u.last_check) }));
  if (u.result !== null && u.result !== undefined) info.append(h("dt", { text: "Última instalación" }), h("dd", { text: typeof u.result === "object" ? txt(u.result.msg || (u.result.ok ? "Correcta" : "Con errores")) : txt(u.result) }));
  if (unasked) info.append(h("dt", { text: "Aviso" }), h("dd", { text: S && S.demo ? "En el modo demostración no hay servidor de actualizaciones." : "La búsqueda automática " + UPD_NO_SERVER }));
  else if (u.phase !== "error" && plain(u.msg)) info.append(h("dt", { text: "Mensaje" }), h("dd", { class: "clip2", text: plain(u.msg) }));
  if (plain(u.blocked)) info.append(h("dt", { text: "Aviso" }), h("dd", { class: "err clip2", text: plain(u.blocked) }));
  $("upd-auto").checked = !!u.auto;
  const prog = $("upd-progress");
  prog.hidden = !RUNNING.includes(u.phase) || u.phase === "checking";
  prog.firstElementChild.style.width = num(u.pct, 0) + "%";
  prog.setAttribute("aria-valuenow", String(num(u.pct, 0)));
  $("upd-install").hidden = !u.available;
  $("upd-install").disabled = !u.can_install || RUNNING.includes(u.phase);
  $("upd-install").title = u.can_install ? "" : "Esta versión se descarga desde el sitio";
  $("upd-dismiss").hidden = !u.available || (u.latest && u.dismissed === u.latest.version);
  const notes = $("upd-notes");
  notes.textContent = "";
  const changes = arr(u.latest && u.latest.changes).filter((c) => c && typeof c.notes_html === "string");
  if (changes.length) {
    // Release notes arrive as markup: they are shown in a sandboxed frame
    // that runs no script and cannot reach this page.
    const fr = h("iframe", { class: "notes", sandbox: "", title: "Novedades de la nueva versión" });
    fr.srcdoc = "<meta charset='utf-8'><style>body{font:14px sans-serif;margin:8px}</style>" + changes.map((c) => c.notes_html).join("<hr>");
    notes.append(fr);
  }
  const running = RUNNING.includes(u.phase);
  if (updAsked === true && !running) {
    updAsked = "told";
    const [text, kind] = updOutcome(u);
    say($("upd-check"), text, kind);
  } else if (updAsked === true && running) say($("upd-check"), "Buscando actualizaciones…", "busy");
  if (running && (view === "sys" || updAsked === true) && !stale) updTimer = setTimeout(loadUpdate, 600);
}
async function updAction(el, body) {
  say(el, "…", "busy");
  try {
    const r = await post("/api/update", body);
    showUpdate(r, el);
    if (r && typeof r.phase === "string") {
      if (r.ok === false) say(el, plain(r.msg, "No se pudo."), "err");
      else say(el, plain(r.msg2, r.ok === true ? "Instalación en marcha." : "Hecho."), "ok");
    }
  } catch (e) { say(el, e.message, "err"); }
}
$("upd-check").addEventListener("click", async (e) => {
  const b = e.currentTarget;
  updAsked = true;
  b.disabled = true;
  say(b, "Buscando actualizaciones…", "busy");
  try {
    const r = await post("/api/update", { action: "check" });
    showUpdate(r, b);
    if (r && r.ok === false && updAsked === true) { updAsked = "told"; say(b, S && S.demo ? UPD_DEMO : plain(r.msg, "No se pudo buscar: " + UPD_NO_SERVER), "err"); }
  } catch (err) { say(b, err.message, "err"); }
  b.disabled = false;
});
$("upd-install").addEventListener("click", (e) => updAction(e.currentTarget, { action: "install" }));
$("upd-dismiss").addEventListener("click", (e) => updAction(e.currentTarget, { action: "dismiss" }));
$("upd-auto").addEventListener("change", (e) => updAction(e.target, { action: "auto", on: e.target.checked }));

let manual = null;
async function loadManual() {
  const lang = $("manual-lang").value;
  manual = null;
  $("manual-read").disabled = true;
  try {
    const m = await getJson("/api/manual?lang=" + encodeURIComponent(lang));
    const info = $("manual-info");
    if (m && m.ok === true && typeof m.html === "string") {
      manual = m;
      $("manual-read").disabled = false;
      info.textContent = txt(obj(m.txt).title || "Manual") + " · v" + txt(m.version) + (m.date ? " · " + txt(m.date) : "");
      say($("manual-open"), "", "");
      if (!$("manual-frame").hidden) showManual();
    } else {
      info.textContent = "";
      $("manual-frame").hidden = true;
      say($("manual-open"), plain(m && m.msg, "No se encontró el manual."), "err");
    }
  } catch (e) { say($("manual-open"), e.message, "err"); }
}
// The manual is shown in a sandboxed frame: its markup never mixes with
// this page and runs no script.
function showManual() {
  const fr = $("manual-frame");
  fr.srcdoc = "<!doctype html><meta charset='utf-8'><style>body{font:15px/1.5 'Segoe UI',sans-serif;margin:16px 20px;color:#1d2420}"
    + "h2{border-bottom:2px solid #B32119}table{border-collapse:collapse}td,th{border:1px solid #ccc;padding:4px 6px}img{max-width:100%}</style>"
    + manual.html;
  fr.hidden = false;
  $("manual-read").setAttribute("aria-expanded", "true");
  $("manual-read").textContent = "Ocultar";
}
$("manual-read").addEventListener("click", () => {
  if (!$("manual-frame").hidden) {
    $("manual-frame").hidden = true;
    $("manual-read").setAttribute("aria-expanded", "false");
    $("manual-read").textContent = "Leer aquí";
  } else if (manual) showManual();
});
$("manual-lang").addEventListener("change", loadManual);
$("manual-open").addEventListener("click", () => {
  const w = window.open("/manual?lang=" + encodeURIComponent($("manual-lang").value), "qvmanual");
  if (!w) say($("manual-open"), "El navegador bloqueó la ventana del manual.", "err");
});
$("manual-pdf").addEventListener("click", async (e) => {
  const b = e.currentTarget;
  const lang = $("manual-lang").value;
  b.disabled = true;
  say(b, "Creando el PDF… puede tardar un momento.", "busy");
  try {
    const r = await post("/api/manual/pdf", { lang });
    if (r && r.ok) say(b, plain(r.msg, "PDF guardado en Descargas."), "ok");
    else {
      const why = plain(r && r.msg, "No se pudo crear el PDF.");
      say(b, why, "err");
      if (r && r.fallback) {
        window.open("/manual?lang=" + encodeURIComponent(lang) + "&print=1", "qvmanual");
        say(b, why + " Se abrió el manual para imprimirlo como PDF.", "err");
      }
    }
  } catch (err) { say(b, err.message, "err"); }
  b.disabled = false;
});

$("quit").addEventListener("click", async (e) => {
  const b = e.currentTarget;
  if (b.dataset.sure !== "1") {
    b.dataset.sure = "1";
    b.textContent = "¿Seguro? Pulsa otra vez para cerrar";
    setTimeout(() => { b.dataset.sure = ""; b.textContent = "Cerrar QV Audio"; }, 4000);
    return;
  }
  try {
    const r = await post("/api/quit", {});
    if (r && r.ok) {
      say(b, "QV Audio se está cerrando. Ya puedes cerrar esta ventana.", "ok");
      stale = true;
      if (es) es.close();
    } else say(b, "No se pudo cerrar QV Audio.", "err");
  } catch (err) { say(b, err.message, "err"); }
});
$("reload").addEventListener("click", () => location.reload());

// ------------------------------------------------------------------ server events
let lastSeq = 0, es = null;
const loadedAt = Date.now() / 1000;
function listen() {
  if (stale) return;
  es = new EventSource("/api/events?after=" + lastSeq);
  es.onmessage = (m) => {
    let ev;
    try { ev = JSON.parse(m.data); } catch (e) { return; }
    if (typeof ev.seq === "number") lastSeq = ev.seq;
    // Events queued before this page opened are already in the state it read.
    if (typeof ev.t === "number" && ev.t < loadedAt - 2) return;
    onEvent(ev);
  };
  es.onerror = () => {
    es.close();
    setTimeout(() => { if (!stale) { refresh(); listen(); } }, 1500);
  };
}
function onEvent(ev) {
  if (ev.kind === "bypass") {
    setBypass(!!ev.on);
    if (S) S.bypass = !!ev.on;
    toast(ev.on ? "A/B: escuchando SIN QV Audio" : "A/B: escuchando CON QV Audio");
  } else if (ev.kind === "preset") {
    toast(ev.ok === false ? "No se pudo aplicar el preset " + txt(ev.name) : "Preset: " + txt(ev.name));
    refresh();
  } else if (ev.kind === "ptt") {
    badge($("ptt-state"), ev.down ? "Hablando" : "Tecla suelta", ev.down ? "on" : "");
  }
}

// ------------------------------------------------------------------ view hooks
function onView(name) {
  if (name === "mic") { loadVoz(); meterLoop(); pollDiag(); }
  if (name === "sys") { loadAutostart(); loadUpdate(); loadManual(); }
  if (name === "keys" && !V) loadVoz();
  if (name === "cal" && S) renderCurve($("plot-cal"), S.curve);
  if (name === "eq" && S) { renderCurve($("plot-eq"), S.curve); renderCurve($("plot-mini"), S.curve); }
}
// Applies made elsewhere (another window, the tray) show up when the user
// comes back to this window.
window.addEventListener("focus", () => { if (!stale) refresh(); });
// The periodic re-read: it only ever fills what the player is not editing.
(function reread() {
  setTimeout(() => {
    if (!stale && document.visibilityState === "visible") refresh();
    reread();
  }, T.reread);
})();
let resizeTimer = null;
window.addEventListener("resize", () => {
  clearTimeout(resizeTimer);
  resizeTimer = setTimeout(() => { for (const p of document.querySelectorAll("svg.plot")) if (p.curve) renderCurve(p, p.curve); }, 100);
});

go(location.hash.slice(1) || "inicio");
refresh().then(() => { reportParty(); });
listen();
})();
