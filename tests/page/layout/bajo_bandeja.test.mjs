// The job tray at the bottom right never lies over a control of the content:
// at every scroll position of the editor, in the window sizes people use,
// every button, field and the edit track is either clear of the tray or out
// of reach under it (a click there lands on the tray, never on the control);
// and a click on the track where the tray used to cover it seeks the video
// and leaves the running video alone. A render held at its start
// (holdRenders) keeps the job running throughout.
import { test } from "node:test";
import assert from "node:assert/strict";
import { Install, browser, pageOf, openClip, holdRenders, notePosts, shot } from "../tolvana.mjs";

// Scrolls the content through its whole height in steps and, at each step,
// notes every control of the content whose shown part (what its scrolling
// boxes and the window let be seen) meets the tray's rectangle and whether
// it can be reached at a point there: a control drawn under the tray is one
// that a click meant for it can miss, onto the tray. Whatever scrolls (the
// content's own band, or the window) is scrolled. Answers one line per fault.
function controlsUnderTray() {
  const shownPart = el => {
    const r = el.getBoundingClientRect();
    let left = Math.max(r.left, 0), right = Math.min(r.right, innerWidth);
    let top = Math.max(r.top, 0), bottom = Math.min(r.bottom, innerHeight);
    for (let a = el.parentElement; a && a !== document.documentElement; a = a.parentElement) {
      const cs = getComputedStyle(a);
      if (cs.overflowX === "visible" && cs.overflowY === "visible") continue;
      const c = a.getBoundingClientRect();
      left = Math.max(left, c.left); right = Math.min(right, c.right);
      top = Math.max(top, c.top); bottom = Math.min(bottom, c.bottom);
    }
    return { left, right, top, bottom };
  };
  const main = document.querySelector("main.content");
  const tray = document.getElementById("jobs");
  const scrollers = [main, document.scrollingElement].filter(s => s.scrollHeight > s.clientHeight + 1);
  const scroller = scrollers[0] || main;
  const max = scroller.scrollHeight - scroller.clientHeight;
  const step = Math.max(24, Math.floor(scroller.clientHeight / 5));
  const stops = [];
  for (let y = 0; y < max; y += step) stops.push(y);
  stops.push(Math.max(0, max));
  const sel = "button, input, select, textarea, a[href], [data-action], [role=button], [role=link], [tabindex]:not([tabindex='-1']), #edtl, .lane";
  const faults = [];
  let tested = 0;
  for (const y of stops) {
    scroller.scrollTo({ top: y, behavior: "instant" });
    const t = tray.getBoundingClientRect();
    if (!t.height) { faults.push("no tray shown at " + y); continue; }
    for (const el of main.querySelectorAll(sel)) {
      if (!el.getClientRects().length) continue;
      const name = `${el.tagName.toLowerCase()}${el.id ? "#" + el.id : ""} «${(el.textContent || el.getAttribute("aria-label") || "").trim().slice(0, 24)}»`;
      const meet = r => {
        const m = { left: Math.max(r.left, t.left), right: Math.min(r.right, t.right), top: Math.max(r.top, t.top), bottom: Math.min(r.bottom, t.bottom) };
        return m.right - m.left >= 1 && m.bottom - m.top >= 1 ? m : null;
      };
      const shown = meet(shownPart(el));
      if (shown) faults.push(`scrolled ${y}: ${name} shown under the tray ${Math.round(t.top)}–${Math.round(t.bottom)} at ${Math.round(shown.top)}–${Math.round(shown.bottom)}`);
      const m = meet(el.getBoundingClientRect());
      if (!m) continue;
      tested++;
      // Points over the part of the control that the tray's rectangle holds.
      let reached = null;
      for (let i = 0; i <= 4 && !reached; i++) {
        for (let j = 0; j <= 2 && !reached; j++) {
          const x = m.left + 0.5 + (m.right - m.left - 1) * i / 4, yy = m.top + 0.5 + (m.bottom - m.top - 1) * j / 2;
          const hit = document.elementFromPoint(x, yy);
          if (hit && el.contains(hit)) reached = Math.round(x) + "," + Math.round(yy);
        }
      }
      if (reached) faults.push(`scrolled ${y}: ${name} reachable at ${reached} under the tray ${Math.round(t.top)}–${Math.round(t.bottom)}`);
    }
  }
  scroller.scrollTo({ top: 0, behavior: "instant" });
  return { faults, stops: stops.length, tested };
}

test("no control of the content lies under the job tray", async t => {
  const install = new Install();
  const held = holdRenders(install);
  await install.start();
  const context = await browser();
  const page = await pageOf(context, install);
  await page.setViewportSize({ width: 1366, height: 768 });
  notePosts(page);
  const errors = page.errors;
  try {
    await openClip(page, install.fixture.clips[0], { media: true });
    // A video of the open clip renders, held at its start: its card, with
    // «✕ Cancelar», stands in the tray.
    await page.locator("#props .prop").first().locator(".prop-h .btn", { hasText: "⬇ Crear video" }).click();
    await page.locator("#jobs .job [data-action=cancel]").waitFor();
    await page.waitForFunction(() => document.querySelector("#edtl .edp"));

    for (const [width, height] of [[1366, 768], [1920, 1080], [900, 700], [1700, 950]]) {
      await t.test(`at ${width}×${height} every control is clear of the tray or out of reach under it`, async () => {
        await page.setViewportSize({ width, height });
        await page.evaluate(() => new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))));
        const found = await page.evaluate(controlsUnderTray);
        assert.ok(found.stops > 1, "the editor scrolls");
        assert.ok(found.tested > 0, "some control passes the tray as the editor scrolls");
        assert.deepEqual(found.faults, []);
        // The tray stays at the bottom right, above the footer.
        const [tray, foot, win] = await page.evaluate(() => [
          document.querySelector("#jobs .job").getBoundingClientRect().toJSON(),
          document.querySelector("footer.foot").getBoundingClientRect().toJSON(),
          { w: innerWidth, h: innerHeight, wide: document.documentElement.scrollWidth }]);
        assert.ok(Math.abs(tray.bottom + 8 - foot.top) <= 2 && foot.bottom === win.h, JSON.stringify({ tray, foot }));
        assert.ok(tray.right >= win.w - 40, JSON.stringify(tray));
        assert.ok(win.wide <= win.w, "no sideways scroll");
        // The tray's band is none of the content's: the content ends above it.
        const band = await page.evaluate(() => document.querySelector("main.content").getBoundingClientRect().bottom);
        assert.ok(band <= tray.top, `the content ends at ${band}, the tray starts at ${tray.top}`);
      });
    }

    await t.test("a click on the track where the tray used to lie seeks and cancels nothing", async () => {
      await page.setViewportSize({ width: 1366, height: 768 });
      await page.evaluate(() => document.getElementById("vid").pause());
      // The track as low in the window as it can be seen, as it stood when
      // its lower half was under the tray; the point under the card's
      // «✕ Cancelar», clear of the slow-motion spans.
      const point = await page.evaluate(() => {
        const main = document.querySelector("main.content");
        const track = document.getElementById("edtl");
        const tray = document.getElementById("jobs").getBoundingClientRect();
        const bottom = Math.min(main.getBoundingClientRect().bottom, tray.top);
        const r0 = track.getBoundingClientRect();
        const scroller = main.scrollHeight > main.clientHeight + 1 ? main : document.scrollingElement;
        scroller.scrollBy({ top: r0.bottom - bottom + r0.height / 2, behavior: "instant" });
        const r = track.getBoundingClientRect();
        const cancel = document.querySelector("#jobs [data-action=cancel]").getBoundingClientRect();
        const y = (r.top + Math.min(r.bottom, bottom)) / 2;
        for (let x = Math.min(r.right - 2, cancel.left + cancel.width / 2); x > r.left; x -= 4) {
          const hit = document.elementFromPoint(x, y);
          if (hit && track.contains(hit) && !hit.closest(".eds")) return { x, y, r: r.toJSON() };
        }
        return null;
      });
      assert.ok(point, "a free point of the track can be clicked");
      const want = await page.evaluate(p => (p.x - p.r.left) / p.r.width * EDITOR.dur(), point);
      await page.mouse.click(point.x, point.y);
      await page.waitForFunction(want => Math.abs(document.getElementById("vid").currentTime - want) < 0.2, want);
      assert.equal(page.posts.filter(p => p.path === "/api/cancelar").length, 0);
      assert.equal(await page.evaluate(() => TRABAJOS.list().filter(j => j.corriendo && !j.cancelado).length), 1);
      await page.evaluate(() => document.querySelector("main.content").scrollTo({ top: 0, behavior: "instant" }));
      await shot(page, "bajo-bandeja-editor-1366");
    });
    assert.deepEqual(errors, []);
  } finally {
    held.release();
    await context.cleanup();
    await install.close();
  }
});
