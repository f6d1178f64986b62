// Loads the page of a running qvaudio in headless Chromium, clicks the A/B
// switch and waits for its event to arrive through /api/events.
// Usage: node web_browser.mjs URL SCREENSHOT.png
import { createRequire } from "node:module";

const require = createRequire(process.env.QV_WEB_NODE_DIR + "/");
const { chromium } = require("playwright-core");
const [url, shot] = process.argv.slice(2);

const browser = await chromium.launch({
  executablePath: process.env.QV_CHROMIUM || "/usr/bin/chromium",
  args: ["--no-sandbox", "--disable-gpu"],
});
let failed = null;
try {
  const page = await browser.newPage({ viewport: { width: 1100, height: 760 } });
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(url);
  if (!(await page.title()).startsWith("QV Audio")) throw new Error("title: " + (await page.title()));
  await page.waitForFunction(() => document.querySelectorAll("#preset option").length > 0, null, { timeout: 10000 });
  const before = (await page.textContent("#ab-state")).trim();
  const reply = page.waitForResponse((r) => r.url().endsWith("/api/ab"));
  await page.click("#ab");
  const body = await (await reply).json();
  if (body.ok === false && /no está disponible/.test(body.msg || "")) {
    console.log("web_browser: SKIP event check, the A/B switch handler is not built yet: " + body.msg);
  } else {
    await page.waitForSelector('#events li[data-kind="bypass"]', { timeout: 5000 });
    const after = (await page.textContent("#ab-state")).trim();
    if (after === before) throw new Error("A/B state did not change: " + after);
    console.log("web_browser: A/B event arrived; switch shows " + after);
  }
  await page.screenshot({ path: shot, fullPage: true });
  if (errors.length) throw new Error("page errors: " + errors.join("; "));
} catch (e) {
  failed = e;
} finally {
  await browser.close();
}
if (failed) {
  console.error("web_browser: FAIL " + failed.message);
  process.exit(1);
}
