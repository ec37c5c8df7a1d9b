// The job tray while the job list is polled every second: a card's controls
// keep the keyboard's focus and a held press across polls, and the focus
// stays in the tray when a control there goes away. A render held at its
// start (holdRenders) keeps the job running as long as each step needs.
import { test } from "node:test";
import assert from "node:assert/strict";
import { Install, browser, pageOf, holdRenders, renderAtGate, pollsPass, notePosts, shot } from "../tolvana.mjs";

// Starts the montage of the highlights and waits for its card's cancel.
async function montage(page) {
  await page.locator("#bestbox .best-item.mont").click();
  const cancel = page.locator("#jobs .job .btn", { hasText: "✕ Cancelar" });
  await cancel.waitFor();
  return cancel;
}

const focusedText = page => page.evaluate(() => {
  const el = document.activeElement;
  return el.closest("#jobs") ? el.textContent.trim() || el.getAttribute("aria-label") : el.tagName;
});

test("the job tray keeps the focus and the clicks across polls", async t => {
  const install = new Install();
  const held = holdRenders(install);
  await install.start();
  const context = await browser();
  const page = await pageOf(context, install);
  await page.setViewportSize({ width: 1366, height: 768 });
  notePosts(page);
  try {
    await page.locator("#bestbox .best-item.mont").waitFor();

    await t.test("Tab to a running job's «✕ Cancelar»; two polls later Enter cancels it", async () => {
      const cancel = await montage(page);
      // Reached by the keyboard from the control after it, the footer's
      // first link. (The one before it is the open clip's video, whose own
      // controls take the Tab as they appear while it loads.)
      await page.locator("footer.foot [data-action=footUrl]").first().focus();
      await page.keyboard.press("Shift+Tab");
      assert.equal(await focusedText(page), "✕ Cancelar");
      await pollsPass(page, 2);
      assert.equal(await focusedText(page), "✕ Cancelar");
      assert.equal(await page.evaluate(() => document.activeElement.matches(":focus-visible")), true);
      await page.keyboard.press("Enter");
      await page.waitForFunction(() => TRABAJOS.list().some(j => j.tipo === "montaje" && j.cancelado && !j.corriendo));
      await page.locator("#jobs .job .job-s", { hasText: "Cancelado" }).waitFor();
      // The cancel went away under the focus: the card keeps it, not its
      // close cross, which a second Enter would press.
      await page.waitForFunction(() => document.activeElement.matches("#jobs .job"));
      await shot(page, "bandeja-cancelado");
    });

    await t.test("a press held on «✕ Cancelar» across a poll cancels", async () => {
      const before = held.reached();
      const cancel = await montage(page);
      // The job's stage settles once its render waits at the gate; the card,
      // drawn with it, keeps its size from then on.
      await renderAtGate(held, before);
      await pollsPass(page, 1);
      const box = await cancel.boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.down();
      await pollsPass(page, 1);
      await page.mouse.up();
      // Two more polls: a click that landed has sent its request by then.
      await pollsPass(page, 2);
      assert.equal(page.posts.filter(p => p.path === "/api/cancelar").length, 2);
      await page.waitForFunction(() => TRABAJOS.list().some(j => j.tipo === "montaje" && j.cancelado && !j.corriendo));
    });

    await t.test("a finished card's «▶ Ver» keeps the focus at the next polls", async () => {
      held.release();
      await page.locator("#props .prop").first().locator(".prop-h .btn", { hasText: "⬇ Crear video" }).click();
      const play = page.locator("#jobs .job .btn", { hasText: "▶ Ver" });
      await play.waitFor();
      await play.focus();
      await pollsPass(page, 2);
      assert.equal(await focusedText(page), "▶ Ver");
    });

    await t.test("closing a card leaves the focus on the tray, not on the next card", async () => {
      await page.waitForFunction(() => TRABAJOS.list().every(j => !j.corriendo));
      const close = page.locator("#jobs .job").first().locator("[data-action=dismiss]");
      await close.focus();
      const cards = await page.locator("#jobs .job").count();
      await page.keyboard.press("Enter");
      await page.waitForFunction(n => document.querySelectorAll("#jobs .job").length === n - 1, cards);
      assert.equal(await page.evaluate(() => document.activeElement.id), "jobs");
    });
  } finally {
    await context.cleanup();
    await install.close();
  }
});
