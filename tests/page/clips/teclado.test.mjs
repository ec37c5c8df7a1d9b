// The clips tab by keyboard alone, in a real browser against the real
// program: rows, highlights and links without an address take the focus with
// Tab and work with Enter (and Space where a button would), Space presses the
// focused control instead of playing the video, redraws keep the focus where
// it was, and the music menu is opened, walked and closed by keyboard.
import { test } from "node:test";
import assert from "node:assert/strict";
import { Install, browser, pageOf, keepToasts, tabsStayIn, shot } from "../tolvana.mjs";

const KILL = "2026-12-04/Bajas/MRV_2026-12-04_20-15-03_baja.mp4";

// Presses Tab (Shift+Tab with `back`) until the focused element matches
// `sel` and is not the one whose data-id is `skip`; throws after `max` presses.
async function tabTo(page, sel, { skip = null, back = false, max = 300 } = {}) {
  const seen = [];
  for (let i = 0; i < max; i++) {
    await page.keyboard.press(back ? "Shift+Tab" : "Tab");
    const [hit, what] = await page.evaluate(([sel, skip]) => {
      const el = document.activeElement;
      return [!!el && el.matches(sel) && (skip === null || el.dataset.id !== skip),
        el.tagName + "[" + (el.dataset.action || el.id || "") + "] " + el.textContent.trim().slice(0, 24)];
    }, [sel, skip]);
    if (hit) return;
    seen.push(what);
  }
  throw new Error("Tab never reached " + sel + "; it went through: " + seen.slice(0, 60).join(" | "));
}

// The focused element: its kind, data attributes, classes, whether the
// keyboard's ring shows on it, and the clip row it is in.
function focused(page) {
  return page.evaluate(() => {
    const el = document.activeElement;
    const row = el.closest("#list .row");
    return {
      tag: el.tagName, data: { ...el.dataset }, cls: el.className,
      ring: el.matches(":focus-visible") && getComputedStyle(el).outlineStyle !== "none" && parseFloat(getComputedStyle(el).outlineWidth) > 0,
      row: row ? row.dataset.id : null,
    };
  });
}

const paused = page => page.evaluate(() => document.getElementById("vid").paused);

// Puts the focus on a known control, from which Tab goes on.
async function startAt(page, sel) {
  await page.evaluate(sel => document.querySelector(sel).focus(), sel);
}

// The open clip's detail and editor are drawn.
async function opened(page, id) {
  await page.waitForFunction(id => CLIPS.detail() && CLIPS.detail().id === id && EDITOR.work() && document.querySelector("#edtl .edp"), id);
}

// Runs a key press and waits for the one save of the edit it causes.
async function saved(page, action) {
  const answer = page.waitForResponse(r => r.url().endsWith("/api/edicion") && r.request().method() === "POST");
  await action();
  const r = await answer;
  await page.waitForFunction(() => !EDITOR.saving());
  return r.request().postDataJSON();
}

test("the clips tab by keyboard", async t => {
  const install = new Install();
  await install.start();
  const context = await browser();
  const page = await pageOf(context, install);
  await page.setViewportSize({ width: 1366, height: 768 });
  try {
    const first = await page.evaluate(() => CLIPS.list()[0].id);
    await opened(page, first);
    await keepToasts(page);

    await t.test("Tab reaches a row other than the open one, Enter opens it and the focus stays on it", async () => {
      await startAt(page, "#navRef");
      await tabTo(page, "#list .row", { skip: first });
      const at = await focused(page);
      assert.equal(at.tag, "DIV");
      assert.notEqual(at.data.id, first);
      assert.equal(at.ring, true, "the focus ring shows");
      await page.locator("#list").scrollIntoViewIfNeeded();
      await shot(page, "teclado-fila");
      await page.keyboard.press("Enter");
      await opened(page, at.data.id);
      const now = await focused(page);
      assert.equal(now.data.id, at.data.id, "the redrawn row keeps the focus");
      assert.match(now.cls, /\bon\b/);
      assert.equal(await page.locator("#list .row.on").getAttribute("aria-current"), "true");
      assert.equal(await paused(page), true);

      // Space on the next row opens it too, and plays nothing.
      await tabTo(page, "#list .row:not(.on)");
      const next = (await focused(page)).data.id;
      await page.keyboard.press(" ");
      await opened(page, next);
      assert.equal((await focused(page)).data.id, next);
      assert.equal(await paused(page), true);
    });

    await t.test("the highlights: Enter opens a clip, Space asks for the montage of the best", async () => {
      await startAt(page, "#navRef");
      const cur = await page.evaluate(() => CLIPS.current());
      await tabTo(page, "#bestbox .best-item[data-id]", { skip: cur });
      const at = await focused(page);
      assert.equal(at.ring, true);
      await page.keyboard.press("Enter");
      await opened(page, at.data.id);
      assert.equal((await focused(page)).data.id, at.data.id);

      await tabTo(page, "#bestbox .best-item.mont");
      const asked = page.waitForRequest(r => r.url().endsWith("/api/montaje"));
      await page.keyboard.press(" ");
      const body = (await asked).postDataJSON();
      const best = await page.locator("#bestbox .best-item[data-id]").evaluateAll(els => els.map(e => e.dataset.id));
      assert.equal(body.formato, "vertical");
      assert.deepEqual(body.ids.slice(0, best.length), best);
      await page.waitForFunction(() => TOASTS.includes("Montaje en camino: mira el avance abajo a la derecha"));
    });

    await t.test("Space on a focused tick ticks it; the video stays paused and the focus on the tick", async () => {
      await page.evaluate(() => document.getElementById("vid").pause());
      await tabTo(page, "#list .row .tick:not(.on)");
      const row = (await focused(page)).row;
      await page.keyboard.press(" ");
      await page.locator("#selbar:not(.hide)").waitFor();
      assert.deepEqual(await page.locator("#list .tick.on").evaluateAll(els => els.map(e => e.closest(".row").dataset.id)), [row]);
      assert.equal(await paused(page), true, "Space played the video");
      const now = await focused(page);
      assert.equal(now.data.action, "clipTick");
      assert.equal(now.row, row, "the redrawn tick keeps the focus");
      assert.match(now.cls, /\bon\b/);
      // Enter unticks it, and the focus still stays.
      await page.keyboard.press("Enter");
      await page.locator("#selbar.hide").waitFor({ state: "attached" });
      assert.equal((await focused(page)).row, row);
      assert.equal(await paused(page), true);
    });

    await t.test("Enter on a platform chip keeps the focus on it, and Tab goes on from there", async () => {
      await tabTo(page, "#props .platchips .chip:not(.on)");
      const chip = (await focused(page)).data;
      await page.keyboard.press("Enter");
      await page.locator(`#props .platchips .chip.on[data-i="${chip.i}"][data-k="${chip.k}"]`).waitFor();
      const now = await focused(page);
      assert.deepEqual([now.data.action, now.data.i, now.data.k], ["plat", chip.i, chip.k]);
      assert.equal(now.ring, true);
      await page.keyboard.press(" ");
      assert.equal(await paused(page), true, "Space on the chip played the video");
      await page.keyboard.press("Tab");
      assert.equal(await page.evaluate(() => document.getElementById("props").contains(document.activeElement)), true,
        "the next Tab stays in the proposals");
    });

    await t.test("a slow part chosen and removed by keyboard alone", async () => {
      await startAt(page, "#navRef");
      await tabTo(page, `#list .row[data-id="${KILL}"]`);
      await page.keyboard.press("Enter");
      await opened(page, KILL);
      await page.waitForFunction(() => document.getElementById("vid").readyState >= 1);
      // The automatic edit slows the first event down.
      const before = await page.evaluate(() => EDITOR.work().lentos.map(s => [s.a, s.b]));
      assert.equal(before.length, 1);

      // Chosen with Enter on "🐢 con cámara lenta" in the events, removed with Supr.
      await startAt(page, "#edToggle");
      await tabTo(page, "#edevs a.slowon");
      await page.keyboard.press("Enter");
      await page.locator("#edmarks .edslow.sel").waitFor();
      const kept = await focused(page);
      assert.deepEqual([kept.data.action, kept.data.i], ["edPick", "0"], "the link keeps the focus");
      assert.equal(kept.ring, true);
      assert.equal(await page.locator("#edDelSlowBtn").isVisible(), true);
      const removed = await saved(page, () => page.keyboard.press("Delete"));
      assert.deepEqual(removed.lentos, []);
      await page.waitForFunction(() => TOASTS.includes("Cámara lenta quitada · el evento se queda marcado"));

      // Put back with "🐢 Poner lenta" on that event.
      await startAt(page, "#edToggle");
      await tabTo(page, "#edevs .btn[data-action=edSlowFor]");
      const added = await saved(page, () => page.keyboard.press("Enter"));
      assert.deepEqual(added.lentos.map(s => [s.a, s.b]), before);

      // Chosen with Enter on its start in the slow parts' card, removed with its ✕.
      await startAt(page, "#edToggle");
      await tabTo(page, "#edmarks a[data-action=edPick]");
      await page.keyboard.press("Enter");
      await page.locator("#edmarks .edslow.sel").waitFor();
      assert.equal((await focused(page)).data.action, "edPick");
      await tabTo(page, "#edmarks .edslow.sel .x", { max: 5 });
      const again = await saved(page, () => page.keyboard.press("Enter"));
      assert.deepEqual(again.lentos, []);
      assert.equal(await paused(page), true);
    });

    await t.test("the kill times are links that Enter follows", async () => {
      await startAt(page, "#aiBtn");
      await tabTo(page, "table.kills a[data-action=clipSeek]");
      const t0 = Number((await focused(page)).data.t);
      await page.keyboard.press("Enter");
      await page.waitForFunction(t0 => Math.abs(document.getElementById("vid").currentTime - t0) < 0.05, t0);
      await page.evaluate(() => document.getElementById("vid").pause());
    });

    await t.test("the music menu: opened, walked and closed by keyboard", async () => {
      await startAt(page, "#edToggle");
      await tabTo(page, ".edgrid .btn[data-action=musMenu]", { back: true });
      const opener = () => page.evaluate(() => document.activeElement.matches(".edgrid .btn[data-action=musMenu]"));
      await page.keyboard.press("Enter");
      await page.locator("#musmenu:not(.hide) .mitem").first().waitFor();
      await page.waitForFunction(() => document.getElementById("musmenu").contains(document.activeElement));
      assert.equal(await page.evaluate(() => document.activeElement.dataset.action), "musSearch");
      await tabsStayIn(page, "#musmenu");
      await page.keyboard.press("Escape");
      await page.locator("#musmenu.hide").waitFor({ state: "attached" });
      await page.waitForFunction(() => document.activeElement.matches(".edgrid .btn[data-action=musMenu]"));

      // A choice made by keyboard: the libraries dialog, then back on the button.
      await page.keyboard.press("Enter");
      await page.locator("#musmenu:not(.hide) .mitem").first().waitFor();
      await page.waitForFunction(() => document.getElementById("musmenu").contains(document.activeElement));
      await tabTo(page, "#musmenu .mitem[data-action=musMenuLibs]", { max: 20 });
      await page.keyboard.press("Enter");
      await page.locator("#libmodal.on").waitFor();
      await page.waitForFunction(() => document.getElementById("libmodal").contains(document.activeElement));
      assert.equal(await page.locator("#musmenu").isVisible(), false);
      await page.keyboard.press("Escape");
      await page.locator("#libmodal.on").waitFor({ state: "detached" });
      await page.waitForFunction(() => document.activeElement.matches(".edgrid .btn[data-action=musMenu]"));
      assert.equal(await opener(), true);
    });

    await t.test("the footer's links take the focus and Enter opens their address", async () => {
      await startAt(page, ".foot .btn");
      await tabTo(page, ".foot a", { back: true, max: 5 });
      const url = (await focused(page)).data.url;
      const asked = page.waitForRequest(r => r.url().endsWith("/api/abrir"));
      await page.keyboard.press("Enter");
      assert.deepEqual((await asked).postDataJSON(), { what: "url", url: url });
    });

    await t.test("no page error", async () => {
      assert.deepEqual(page.errors, []);
      assert.deepEqual(context.foreign, []);
    });
  } finally {
    await context.cleanup();
    await install.close();
  }
});
