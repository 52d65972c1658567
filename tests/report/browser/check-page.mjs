// Opens a report page from its file in headless Chromium with the network off and checks it as a
// reader would see it: every chart drawn (its canvas not blank), the tables holding the figures
// of the charts beside them, no request leaving the page, no script but the page's own running,
// no error. Exit status 0 when every check holds, 1 naming each that does not.
//   node check-page.mjs PAGE [--totals "UPDATES PASSED FAILED CANCELLED"] [--hostile FILE]
//                            [--screenshot PNG] [--sections DIR]
// --hostile: a file of texts, one a line, that must each show as text on the page.
// --sections: a picture of each section of the page, named by its id.
import { chromium } from "playwright-core";
import { readFileSync } from "node:fs";
import { pathToFileURL } from "node:url";
import { resolve } from "node:path";

const args = process.argv.slice(2);
const page_path = resolve(args[0]);
const option = (name) => {
  const at = args.indexOf(name);
  return at < 0 ? undefined : args[at + 1];
};
const failures = [];
const fail = (text) => failures.push(text);

const browser = await chromium.launch({
  executablePath: process.env.TRAVIK_CHROMIUM || "/usr/bin/chromium",
  args: ["--no-sandbox", "--headless=new", "--disable-gpu"],
});
try {
  const context = await browser.newContext({ offline: true, viewport: { width: 1300, height: 900 } });
  const url = pathToFileURL(page_path).href;
  // Every request but the page's own file is refused and named.
  await context.route("**/*", (route) => {
    if (route.request().url() === url) return route.continue();
    fail(`request left the page: ${route.request().url()}`);
    return route.abort();
  });
  const page = await context.newPage();
  page.on("request", (request) => {
    if (request.url() !== url && !request.url().startsWith("data:")) {
      fail(`request: ${request.url()}`);
    }
  });
  page.on("dialog", (dialog) => {
    fail(`a script opened a dialog: ${dialog.message()}`);
    dialog.dismiss();
  });
  page.on("pageerror", (error) => fail(`script error: ${error.message}`));
  // While markup is injected on purpose (below), the browser's report that its policy blocked it
  // is what is expected.
  let injecting = false;
  page.on("console", (message) => {
    if (message.type() !== "error") return;
    if (injecting && message.text().includes("violates the following Content Security Policy")) return;
    fail(`console error: ${message.text()}`);
  });
  await page.goto(url, { waitUntil: "load" });

  const result = await page.evaluate(() => {
    const canvases = [...document.querySelectorAll("canvas")].map((canvas) => {
      const context = canvas.getContext("2d");
      const { data } = context.getImageData(0, 0, canvas.width, canvas.height);
      let inked = 0;
      for (let i = 3; i < data.length; i += 4) if (data[i] !== 0) ++inked;
      return { id: canvas.id, width: canvas.width, height: canvas.height, inked,
               chart: typeof Chart !== "undefined" && Chart.getChart(canvas) !== undefined };
    });
    const table = (id) =>
      [...document.querySelectorAll(`#${id} tbody tr`)].map((row) =>
        [...row.cells].map((cell) => cell.textContent));
    return {
      canvases,
      data: JSON.parse(document.getElementById("report-data").textContent),
      days: table("t-day"),
      hosts: table("t-host"),
      codes: table("t-code"),
      totals: Object.fromEntries(table("t-totals")),
      pwned: window.__pwned,
      images: document.images.length,
      scripts: document.scripts.length,
      text: document.body.innerText,
      links: [...document.querySelectorAll("[href],[src],[action]")].map((e) => e.outerHTML),
    };
  });

  if (result.canvases.length === 0) fail("no chart on the page");
  for (const canvas of result.canvases) {
    if (!canvas.chart) fail(`${canvas.id}: no chart drawn`);
    if (canvas.width === 0 || canvas.height === 0 || canvas.inked === 0) {
      fail(`${canvas.id}: canvas blank (${canvas.width}x${canvas.height}, ${canvas.inked} pixels)`);
    }
  }
  // Each table holds the numbers of the chart beside it.
  const same = (name, rows, labels, columns) => {
    if (rows.length !== labels.length) fail(`${name}: ${rows.length} rows, ${labels.length} in the chart`);
    rows.forEach((row, i) => {
      if (row[0] !== labels[i]) fail(`${name} row ${i}: ${row[0]} against ${labels[i]}`);
      for (const [column, values] of columns) {
        if (Number(row[column]) !== values[i]) {
          fail(`${name} row ${i} column ${column}: ${row[column]} against ${values[i]}`);
        }
      }
    });
  };
  same("t-day", result.days, result.data.day.labels,
       [[2, result.data.day.passed], [3, result.data.day.failed], [4, result.data.day.cancelled]]);
  same("t-host", result.hosts, result.data.host.labels,
       [[2, result.data.host.passed], [3, result.data.host.failed]]);
  same("t-code", result.codes, result.data.pareto.labels, [[1, result.data.pareto.failures]]);
  const sum = (values) => values.reduce((a, b) => a + b, 0);
  const updates = sum(result.data.day.passed) + sum(result.data.day.failed) + sum(result.data.day.cancelled);
  if (Number(result.totals.updates) !== updates) {
    fail(`totals: ${result.totals.updates} updates, the days add up to ${updates}`);
  }
  const totals = option("--totals");
  if (totals) {
    const [u, p, f, c] = totals.split(" ");
    const shown = [result.totals.updates, result.totals.passed, result.totals.failed, result.totals.cancelled];
    if (shown.join(" ") !== [u, p, f, c].join(" ")) fail(`totals shown ${shown.join(" ")}, made ${totals}`);
  }

  if (result.pwned !== undefined) fail(`a record text ran as script (window.__pwned = ${result.pwned})`);
  // Markup that slipped past the escaping still runs nothing: the page's policy lets only its own
  // scripts run, by their nonce.
  injecting = true;
  const injected = await page.evaluate(async () => {
    const script = document.createElement("script");
    script.textContent = "window.__injected = 'a script'";
    document.body.append(script);
    document.body.insertAdjacentHTML("beforeend",
      "<img src=\"data:,\" onerror=\"window.__injected = 'an event handler'\">");
    await new Promise((resolve) => setTimeout(resolve, 300));
    return window.__injected;
  });
  injecting = false;
  if (injected !== undefined) fail(`the page's policy let ${injected} run`);
  if (result.images !== 0) fail(`${result.images} images on the page`);
  if (result.scripts !== 3) fail(`${result.scripts} script blocks, the page has 3`);
  for (const link of result.links) fail(`an element that may load something: ${link}`);
  const hostile = option("--hostile");
  if (hostile) {
    for (const text of readFileSync(hostile, "utf8").split("\n").filter((t) => t !== "")) {
      if (!result.text.includes(text)) fail(`not shown as text: ${text}`);
    }
  }

  const screenshot = option("--screenshot");
  if (screenshot) await page.screenshot({ path: screenshot, fullPage: true });
  const sections = option("--sections");
  if (sections) {
    for (const id of await page.$$eval("header, section", (all) => all.map((e) => e.id || "header"))) {
      const element = id === "header" ? page.locator("header") : page.locator(`#${id}`);
      await element.screenshot({ path: `${sections}/report-${id}.png` });
    }
  }
} finally {
  await browser.close();
}
for (const text of failures) console.error(`check-page: ${text}`);
process.exit(failures.length === 0 ? 0 : 1);
