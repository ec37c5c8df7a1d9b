// The focus is never handed to a control that throws work away: closing a
// tray's finished card by keyboard (the focus rests on the tray, so Enter
// again closes nothing more), a card pushed out of a full tray, and
// «🎬 Crear video» pressed twice leave every running job running. Renders
// wait at their start (holdRenders) while the gate is closed.
import { test } from "node:test";
import assert from "node:assert/strict";
import { Install, browser, pageOf, holdRenders, pollsPass, notePosts } from "../tolvana.mjs";

// What has the focus: "tag[action] text", or what it is when not a control.
function focused(page) {
  return page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return "body";
    if (!el.isConnected || !el.getClientRects().length) return "hidden";
    if (el.matches("#jobs .job")) return "card " + el.getAttribute("aria-label");
    if (el.id === "jobs") return "tray";
    return el.tagName.toLowerCase() + "[" + (el.dataset.action || el.id || "") + "] " + el.textContent.trim().slice(0, 30);
  });
}

// Puts the keyboard's focus on `sel`, as Tab from the control before does.
async function reach(page, sel) {
  await page.locator(sel).first().focus();
  await page.keyboard.press("Shift+Tab");
  await page.keyboard.press("Tab");
}

const cancels = page => page.posts.filter(p => p.path === "/api/cancelar").length;
const running = (page, kind) => page.evaluate(kind => TRABAJOS.list().filter(j => j.tipo === kind && j.corriendo).length, kind);

// Enter pressed `n` times, each taken in by a poll.
async function enters(page, n) {
  for (let i = 0; i < n; i++) {
    await page.keyboard.press("Enter");
    await pollsPass(page, 1);
  }
}

test("repeated Enter never cancels a running job", async t => {
  const install = new Install();
  const held = holdRenders(install);
  held.release();
  await install.start();
  const context = await browser();
  const page = await pageOf(context, install);
  await page.setViewportSize({ width: 1366, height: 768 });
  notePosts(page);
  const props = page.locator("#props .prop");
  const exportsDone = n => page.waitForFunction(n => TRABAJOS.list().filter(j => j.tipo === "exportar" && !j.corriendo && !j.error).length >= n, n);
  try {
    await page.waitForFunction(() => CLIPS.detail() && document.querySelectorAll("#props .prop").length >= 2);

    await t.test("closing a finished card with Enter, then Enter again, closes nothing more and leaves the montage running", async () => {
      await props.nth(0).locator("[data-action=export]").click();
      await exportsDone(1);
      await props.nth(1).locator("[data-action=export]").click();
      await exportsDone(2);
      held.hold();
      await page.locator("#bestbox .best-item.mont").click();
      await page.locator("#jobs .job [data-action=cancel]").waitFor();
      assert.equal(await page.locator("#jobs .job").count(), 3);
      await reach(page, "#jobs .job [data-action=dismiss]");
      await enters(page, 4);
      assert.equal(await page.locator("#jobs .job").count(), 2);
      assert.equal(cancels(page), 0);
      assert.equal(await running(page, "montaje"), 1);
      const on = await focused(page);
      assert.equal(on, "tray");
    });

    await t.test("a card pushed out of a full tray hands its focus to no «✕ Cancelar»", async () => {
      held.release();
      await page.waitForFunction(() => TRABAJOS.list().every(j => !j.corriendo));
      held.hold();
      // Two running exports above the finished montage.
      await props.nth(0).locator("[data-action=export]").click();
      await props.nth(1).locator("[data-action=export]").click();
      await page.waitForFunction(() => document.querySelectorAll("#jobs .job [data-action=cancel]").length === 2);
      await reach(page, "#jobs .job:last-child [data-action=dismiss]");
      const other = await page.evaluate(() => CLIPS.list().find(c => c.id !== CLIPS.current()).id);
      // Two more jobs, started without a press: the montage's card leaves.
      await page.evaluate(async id => {
        await post("/api/exportar", { id: id, formato: "vertical" });
        await post("/api/exportar", { id: id, formato: "horizontal" });
        TRABAJOS.poll();
      }, other);
      await page.waitForFunction(() => ![...document.querySelectorAll("#jobs .job")].some(c => c.dataset.id.startsWith("mont:")));
      const on = await focused(page);
      assert.equal(on, "tray");
      await enters(page, 2);
      assert.equal(cancels(page), 0);
      assert.equal(await running(page, "exportar"), 4);
    });

    await t.test("«🎬 Crear video» pressed with Enter twice makes the video and cancels nothing", async () => {
      await page.locator(".side .tab", { hasText: "Director IA" }).click();
      await page.locator("#tab-director .btn", { hasText: "Armar sin IA" }).click();
      await page.waitForFunction(() => DIRECTOR.idle() && document.getElementById("dirCreate") && !document.getElementById("dirCreate").disabled);
      await reach(page, "#dirCreate");
      await page.keyboard.press("Enter");
      await page.locator("#dirPlan .dirfoot [data-action=cancel]").waitFor();
      await enters(page, 2);
      assert.equal(cancels(page), 0);
      assert.equal(await running(page, "director"), 1);
      assert.match(await focused(page), /^button\[dirCreate\] 🎬 Crear video/);
      assert.equal(await page.evaluate(() => document.activeElement.matches(":focus-visible")), true);
    });
    assert.deepEqual(page.errors, []);
  } finally {
    held.release();
    await context.cleanup();
    await install.close();
  }
});
