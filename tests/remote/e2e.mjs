// Browser test of the remote culling page: a phone-sized Chromium (driven by playwright-core)
// culls copies of real camera files served on 127.0.0.1 by the test-only serve tool, then
// exiftool reads the sidecars. Run through CTest (tests/remote/e2e/run-e2e.sh) or directly:
//   node tests/remote/e2e.mjs       (after a build; see the environment variables below)
// VANTELLE_REMOTE_SERVE  the remote_cull_serve tool       (default build/tests/remote_cull_serve)
// VANTELLE_NODE_MODULES  where playwright-core is installed (default build/remote-e2e/node_modules)
// VANTELLE_CHROMIUM      the browser                        (default chromium on PATH)
// VANTELLE_FIXTURES_DIR  the shared fixtures                 (default ../shared/fixtures)
// VANTELLE_SHOTS_DIR     where screenshots go                (default: not taken)
import { spawn, execFileSync } from "node:child_process";
import { createRequire } from "node:module";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, "../..");
const env = process.env;
const modules = path.resolve(env.VANTELLE_NODE_MODULES || path.join(root, "build/remote-e2e/node_modules"));
const serveTool = path.resolve(env.VANTELLE_REMOTE_SERVE || path.join(root, "build/tests/remote_cull_serve"));
const fixtures = env.VANTELLE_FIXTURES_DIR || path.resolve(root, "../shared/fixtures");
const shots = env.VANTELLE_SHOTS_DIR || "";
const browserPath = env.VANTELLE_CHROMIUM || "chromium";

let failures = 0;
function check(ok, what) {
  console.log(`${ok ? "ok  " : "FAIL"} ${what}`);
  if (!ok) failures++;
}
function skip(reason) {
  console.log(`SKIPPED: ${reason}`);
  process.exit(77);
}

const sources = ["nikon-e2100.jpg", "Nokia_Lumia_800.jpg", "Reagan.jpg"].map((f) => path.join(fixtures, "jpeg", f))
  .concat([1, 2, 3, 4, 5, 6, 7, 8].map((n) => path.join(fixtures, "jpeg/orientation", `Landscape_${n}.jpg`)));
if (!sources.every((f) => fs.existsSync(f))) skip(`shared fixtures not found under ${fixtures}`);
if (!fs.existsSync(serveTool)) throw new Error(`serve tool not found: ${serveTool}`);

const { chromium } = createRequire(path.join(modules, "noop.js"))("playwright-core");

// Fixture copies in a folder of our own, writable as a photographer's files are.
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), "vantelle-remote-e2e-"));
const photos = path.join(tmp, "shoot");
fs.mkdirSync(photos);
for (const src of sources) {
  const dst = path.join(photos, path.basename(src));
  fs.copyFileSync(src, dst);
  fs.chmodSync(dst, 0o644);
}
const home = path.join(tmp, "home");
const childEnv = { ...env, HOME: home, QT_QPA_PLATFORM: "offscreen" };
for (const v of ["XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME"]) {
  childEnv[v] = path.join(home, v.toLowerCase());
  fs.mkdirSync(childEnv[v], { recursive: true });
}

const serve = spawn(serveTool, [photos], { env: childEnv, stdio: ["pipe", "pipe", "inherit"] });
const lines = readline.createInterface({ input: serve.stdout });
const waiters = [];
lines.on("line", (line) => {
  const i = waiters.findIndex((w) => line.startsWith(w.prefix));
  if (i >= 0) waiters.splice(i, 1)[0].resolve(line);
});
const exited = new Promise((resolve) => serve.on("exit", resolve));
function expectLine(prefix, ms = 60000) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no "${prefix}" from the serve tool`)), ms);
    waiters.push({ prefix, resolve: (l) => { clearTimeout(timer); resolve(l); } });
  });
}

let browser;
try {
  const sessionURL = (await expectLine("URL ")).slice(4);
  const origin = new URL(sessionURL);
  if (origin.hostname !== "127.0.0.1") throw new Error(`refusing a non-loopback session URL ${sessionURL}`);

  browser = await chromium.launch({
    executablePath: browserPath,
    args: ["--no-sandbox", "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1",
      "--disable-background-networking", "--disable-component-update", "--no-pings"],
  });
  // Nothing leaves the machine: every request to another host is refused.
  let foreign = 0;
  async function phone() {
    const context = await browser.newContext({
      viewport: { width: 390, height: 844 }, deviceScaleFactor: 2, isMobile: true, hasTouch: true,
    });
    await context.route("**/*", (route) => {
      const u = new URL(route.request().url());
      if (u.hostname === "127.0.0.1" && u.port === origin.port) return route.continue();
      foreign++;
      return route.abort();
    });
    return context.newPage();
  }
  const page = await phone();
  const decisions = [];
  page.on("request", (r) => { if (r.url().includes("/decision")) decisions.push(r.postDataJSON()); });

  await page.goto(sessionURL);
  await page.waitForSelector("body[data-ready='1']");
  const manifest = await page.evaluate(async () => (await fetch("manifest" + location.search)).json());
  const n = manifest.ids.length;
  check(n === sources.length, `manifest lists the ${sources.length} images`);
  await page.waitForFunction(() => document.getElementById("photo").complete);
  const first = await page.evaluate(() => [document.getElementById("photo").naturalWidth,
    document.getElementById("photo").naturalHeight]);
  check(first[0] > 0 && Math.max(...first) <= 2048, `the first preview shows (${first.join("x")})`);

  // The page takes a swipe only within 800 ms and a double tap only within 300 ms. On a loaded
  // machine the browser can deliver a gesture slower than that; the page then does nothing, and
  // the gesture is made again until the page took it.
  async function gesture(what, make, taken) {
    for (let attempt = 0; attempt < 20; attempt++) {
      await make();
      if (await page.evaluate(taken)) return;
    }
    throw new Error(`the page never took ${what}`);
  }

  // Swipe left to the second image.
  const box = await page.locator("#stage").boundingBox();
  const cy = box.y + box.height / 2;
  const cursorPosted = page.waitForResponse((r) => r.url().includes("/cursor") && r.status() === 200);
  await gesture("the swipe", async () => {
    await page.mouse.move(box.x + box.width * 0.85, cy);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width * 0.15, cy + 5, { steps: 8 });
    await page.mouse.up();
  }, () => document.getElementById("position").textContent.startsWith("2 /"));
  await cursorPosted;
  check((await page.textContent("#position")) === `2 / ${n}`, "a swipe moves to image 2");

  async function tap(selector) {
    const answered = page.waitForResponse((r) => r.url().includes("/decision"));
    await page.click(selector);
    const r = await answered;
    check(r.status() === 200, `${selector} is accepted`);
  }
  await tap("#tag");
  await tap('.star[data-rating="3"]');
  await tap('.colour[data-colour="Red"]');
  const next = page.waitForResponse((r) => r.url().includes("/cursor"));
  await page.keyboard.press("ArrowRight");
  await next;
  check((await page.textContent("#position")) === `3 / ${n}`, "the arrow key moves to image 3");
  await tap("#reject");
  const keys = decisions.map((d) => Object.keys(d).sort().join(","));
  check(JSON.stringify(keys) === JSON.stringify(["id,tagged", "id,rating", "colour,id", "id,rejected"]),
    `each decision carries only the mark that changed (${JSON.stringify(keys)})`);

  // The progress poll catches up; then the single view is photographed.
  await page.evaluate(() => new Promise((r) => setTimeout(r, 200)));
  await page.keyboard.press("ArrowLeft");
  await page.waitForFunction(() => document.getElementById("photo").complete);
  await page.waitForFunction(() => document.getElementById("tagged").textContent === "1", null, { timeout: 30000 });
  if (shots) await page.screenshot({ path: path.join(shots, "remote-single.png") });

  // Pinch or double tap asks for the full-resolution image. It is made on the computer while
  // the page shows a spinner and asks again.
  await page.evaluate(() => {
    const spinner = document.getElementById("zoomSpinner");
    new MutationObserver(() => { if (spinner.style.display === "flex") window.spinnerShown = true; })
      .observe(spinner, { attributes: true });
  });
  const zoomStatuses = [];
  page.on("response", (r) => { if (r.url().includes("zoom=full")) zoomStatuses.push(r.status()); });
  const zoomed = page.waitForResponse((r) => r.url().includes("zoom=full") && r.status() === 200, { timeout: 60000 });
  await gesture("the double tap", async () => {
    await page.mouse.click(box.x + box.width / 2, cy);
    await page.mouse.click(box.x + box.width / 2, cy);
  }, () => window.spinnerShown === true || document.getElementById("photo").dataset.zoomed === "1");
  await zoomed;
  await page.waitForFunction(() => document.getElementById("photo").dataset.zoomed === "1");
  check(zoomStatuses[0] === 202 && zoomStatuses.at(-1) === 200,
    `a double tap loads the full-resolution image once it is made (${zoomStatuses.join(" ")})`);
  check(await page.evaluate(() => window.spinnerShown === true
    && getComputedStyle(document.getElementById("zoomSpinner")).display === "none"),
    "a spinner shows while it is made, and goes");

  await page.click("#viewToggle");
  const gridReported = page.waitForResponse((r) => r.url().includes("/gridscroll"));
  // Each thumbnail is made on the computer, within its render limit (30 s) even on a loaded machine.
  await page.waitForFunction(() => [...document.querySelectorAll("#grid img")]
    .filter((i) => i.getBoundingClientRect().top < innerHeight).every((i) => i.complete && i.naturalWidth > 0),
  null, { timeout: 90000 });
  check((await gridReported).status() === 200, "the grid reports what it shows");
  if (shots) await page.screenshot({ path: path.join(shots, "remote-grid.png") });

  // Two phones mark one image in turn: each sends only what its user changed and reads the
  // image's marks again when it shows it and at its poll, so neither undoes the other.
  const shared = 4;
  await page.click("#viewToggle");
  while ((await page.textContent("#position")) !== `${shared + 1} / ${n}`) await page.keyboard.press("ArrowRight");
  await tap("#tag");
  const other = await phone();
  await other.goto(sessionURL);
  await other.waitForSelector("body[data-ready='1']");
  while ((await other.textContent("#position")) !== `${shared + 1} / ${n}`) {
    const here = +(await other.textContent("#position")).split(" / ")[0];
    await other.keyboard.press(here < shared + 1 ? "ArrowRight" : "ArrowLeft");
  }
  await other.waitForFunction(() => document.getElementById("tag").classList.contains("on"), null, { timeout: 30000 });
  check(true, "the second phone shows the first phone's tag");
  const rated = other.waitForResponse((r) => r.url().includes("/decision"));
  await other.click('.star[data-rating="4"]');
  check((await rated).status() === 200, "the second phone's stars are accepted");
  await page.waitForFunction(() => document.querySelector('.star[data-rating="4"]').classList.contains("on"),
    null, { timeout: 30000 });
  check(true, "the first phone shows the second phone's stars after its poll");
  if (shots) await other.screenshot({ path: path.join(shots, "remote-second-phone.png") });
  await tap('.colour[data-colour="Green"]');
  await other.context().close();
  await page.click("#viewToggle");

  // A new session on the computer: the page's old token is refused and it says so.
  serve.stdin.write("restart\n");
  const restarted = new URL((await expectLine("URL ")).slice(4));
  check(restarted.hostname === "127.0.0.1" && restarted.port === origin.port, "a new session starts on the same port");
  // The page finds out at its next request: a step, or its poll if that comes first.
  // The poll may end the page between the check and a pointer click, whose overlay then takes
  // the click: the step is asked for through the page itself.
  if (!(await page.evaluate(() => document.body.classList.contains("ended")))) {
    await page.evaluate(() => document.querySelector("#viewToggle").click());
    await page.keyboard.press("ArrowRight");
  }
  await page.waitForSelector("body.ended", { timeout: 30000 });
  check(await page.isVisible("text=Session ended"), "a refused token shows Session ended");
  if (shots) await page.screenshot({ path: path.join(shots, "remote-ended.png") });
  check(foreign === 0, "no request went to another host");

  await browser.close();
  browser = null;
  serve.stdin.write("stop\n");
  await expectLine("STOPPED");
  serve.stdin.write("quit\n");
  await expectLine("DONE");
  await exited;

  // What landed in the sidecars, read by an independent reader.
  const image2 = manifest.ids[1], image3 = manifest.ids[2];
  const sidecars = fs.readdirSync(photos).filter((f) => f.toLowerCase().endsWith(".xmp"));
  const tags = sidecars.length ? JSON.parse(execFileSync("exiftool", ["-j", "-XMP-xmp:Rating", "-XMP-xmp:Label",
    "-XMP-xmpDM:Pick", ...sidecars.map((f) => path.join(photos, f))]).toString()) : [];
  const byImage = Object.fromEntries(tags.map((t) => [path.basename(t.SourceFile, ".xmp"), t]));
  const stem = (id) => path.basename(id, path.extname(id));
  const imageShared = manifest.ids[4];
  const t2 = byImage[stem(image2)] || {}, t3 = byImage[stem(image3)] || {}, tShared = byImage[stem(imageShared)] || {};
  console.log(`sidecar of ${image2}: ${JSON.stringify(t2)}`);
  console.log(`sidecar of ${image3}: ${JSON.stringify(t3)}`);
  check(t2.Rating === 3 && t2.Label === "Red" && t2.Pick === 1, `${image2}: 3 stars, Red, tagged`);
  check(t3.Pick === -1 && !t3.Rating && t3.Label === undefined, `${image3}: rejected, nothing else`);
  console.log(`sidecar of ${imageShared}: ${JSON.stringify(tShared)}`);
  check(tShared.Pick === 1 && tShared.Rating === 4 && tShared.Label === "Green",
    `${imageShared}: both phones' marks (tagged, 4 stars, Green)`);
  // Other sidecars may hold a rating the camera file carried; none holds a pick or a label.
  const others = tags.filter((t) => ![stem(image2), stem(image3), stem(imageShared)]
    .includes(path.basename(t.SourceFile, ".xmp")));
  check(others.every((t) => t.Pick === undefined && t.Label === undefined),
    `no other image was marked (${JSON.stringify(others.map((t) => path.basename(t.SourceFile)))})`);
} catch (e) {
  console.log(`FAIL ${e.stack || e}`);
  failures++;
} finally {
  if (browser) await browser.close().catch(() => {});
  if (serve.exitCode === null) serve.kill();
  fs.rmSync(tmp, { recursive: true, force: true });
}
console.log(failures ? `${failures} check(s) failed` : "all checks passed");
process.exit(failures ? 1 : 0);
