// «Salir» closes the program, and with it the work that exists only in this
// window: its question names that work (the tally the page keeps for a
// reload and for leaving the settings), and «Cancelar», where the focus
// starts, keeps all of it.
import { test } from "node:test";
import assert from "node:assert/strict";
import { Install, browser, pageOf } from "../tolvana.mjs";

const QUIT = "¿Cerrar Tolvana? (los videos que se estén creando se detienen)";

// Presses «Salir» from the keyboard and answers «Cancelar» with Enter, where
// the focus starts; gives back the question.
async function quitAsked(page) {
  await page.locator("#quitBtn").focus();
  await page.keyboard.press("Enter");
  await page.locator("#askmodal.on").waitFor();
  const asked = await page.locator("#askText").textContent();
  assert.equal(await page.evaluate(() => document.activeElement.textContent), "Cancelar");
  await page.keyboard.press("Enter");
  await page.locator("#askmodal.on").waitFor({ state: "detached" });
  return asked;
}

test("«Salir» names the work it would lose", async t => {
  const install = new Install();
  await install.start();
  const context = await browser();
  const page = await pageOf(context, install);
  await page.setViewportSize({ width: 1366, height: 768 });
  try {
    await t.test("nothing unsaved: the plain question", async () => {
      assert.equal(await quitAsked(page), QUIT);
    });

    await t.test("a director's plan being built, then a request typed and never sent", async () => {
      await page.locator(".side .tab", { hasText: "Director IA" }).click();
      const planned = page.waitForResponse(r => r.url().endsWith("/api/director/plan"));
      await page.locator("#tab-director .btn", { hasText: "Armar sin IA" }).focus();
      await page.keyboard.press("Enter");
      await planned;
      await page.locator("#dirCount").click();
      await page.keyboard.press("Control+A");
      await page.keyboard.type("3");
      await page.keyboard.press("Tab");
      await page.waitForFunction(() => DIRECTOR.idle() && DIRECTOR.plan().receta.cantidad === 3);
      assert.equal(await quitAsked(page), QUIT + "\n\nSe perderá lo que no has guardado: el plan del Director.");
      await page.locator("#dirPrompt").click();
      await page.keyboard.type("Mis tres mejores bajas con rock");
      assert.equal(await quitAsked(page), QUIT + "\n\nSe perderá lo que no has guardado: el plan del Director y tu pedido al Director.");
    });

    await t.test("a signature typed in the settings, beside the rest", async () => {
      await page.locator(".side .tab", { hasText: "Ajustes" }).click();
      await page.locator("#s_general_firma").click();
      await page.keyboard.press("Control+A");
      await page.keyboard.type("Quimbo TV");
      assert.equal(await quitAsked(page), QUIT + "\n\nSe perderá lo que no has guardado: " +
        "los ajustes que escribiste, el plan del Director y tu pedido al Director.");
      // «Cancelar» kept everything.
      assert.equal(await page.locator("#s_general_firma").inputValue(), "Quimbo TV");
      assert.equal(await page.evaluate(() => DIRECTOR.plan().receta.cantidad), 3);
      assert.equal(install.proc.exitCode, null);
    });
    assert.deepEqual(page.errors, []);
  } finally {
    await context.cleanup();
    await install.close();
  }
});
