// The open clip's proposals while one of its exports runs: the job's line
// moves at every poll, and a press that starts on a control of the card ends
// on the same control, whether it is a quick click or a held one. The render
// waits at its start (holdRenders) and its bar moves only when the test says.
import { test } from "node:test";
import assert from "node:assert/strict";
import { Install, browser, pageOf, holdRenders, renderAtGate, pollsPass, notePosts } from "../tolvana.mjs";

// Moves the held render's bar on, a little at a time, until the open clip's
// proposal has drawn it moved.
let steps = 0;
async function barMoves(page, held) {
  const style = () => page.evaluate(() => {
    const el = document.querySelector("#props .jobline .bar > i");
    return el ? el.getAttribute("style") : null;
  });
  const before = await style();
  do {
    held.advance(++steps);
    await pollsPass(page, 1);
  } while (await style() === before);
}

// A press on `control` held across a poll that redraws its card.
async function pressAcross(page, held, control) {
  await control.evaluate(el => el.scrollIntoView({ block: "center" }));
  const box = await control.boundingBox();
  // Nothing lies over it (the tray keeps to its corner).
  assert.equal(await control.evaluate((el, p) => el.contains(document.elementFromPoint(p.x, p.y)),
    { x: box.x + box.width / 2, y: box.y + box.height / 2 }), true);
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await barMoves(page, held);
  await page.mouse.up();
}

test("presses in the open clip's proposals act while its export runs", async t => {
  const install = new Install();
  const held = holdRenders(install);
  await install.start();
  const context = await browser();
  const page = await pageOf(context, install);
  await page.setViewportSize({ width: 1366, height: 768 });
  notePosts(page);
  try {
    await page.waitForFunction(() => CLIPS.detail() && document.querySelector("#props .prop"));
    // What «Copiar título» copies, noted as it is asked for.
    await page.evaluate(() => { window.COPIES = []; copyText = text => { COPIES.push(text); }; });
    const prop = page.locator("#props .prop").first();
    const before = held.reached();
    await prop.locator(".prop-h .btn", { hasText: "⬇ Crear video" }).click();
    await prop.locator(".jobline [data-action=cancel]").waitFor();
    await renderAtGate(held, before);
    await barMoves(page, held);

    await t.test("20 presses on «Copiar título», each across a poll that moves the bar, all copy", async () => {
      const copy = prop.locator("[data-action=copyTitle]");
      for (let i = 1; i <= 20; i++) {
        await pressAcross(page, held, copy);
        assert.equal(await page.evaluate(() => COPIES.length), i, "press " + i);
      }
      // Quick clicks between the polls act too.
      for (let i = 0; i < 5; i++) {
        await copy.click();
        await pollsPass(page, 1);
      }
      assert.equal(await page.evaluate(() => COPIES.length), 25);
    });

    await t.test("a press held on the proposal's «✕ Cancelar» across a poll cancels the export", async () => {
      const cancel = prop.locator(".jobline [data-action=cancel]");
      await pressAcross(page, held, cancel);
      await pollsPass(page, 2);
      assert.equal(page.posts.filter(p => p.path === "/api/cancelar").length, 1);
      await page.waitForFunction(() => TRABAJOS.list().some(j => j.tipo === "exportar" && j.cancelado && !j.corriendo));
      await prop.locator(".jobline", { hasText: "Cancelado" }).waitFor();
    });
    assert.deepEqual(page.errors, []);
  } finally {
    held.release();
    await context.cleanup();
    await install.close();
  }
});
