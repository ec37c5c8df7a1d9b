// The director's work is never thrown away without a question: «✍️ Armar
// sin IA» over a plan being built, an example or a recent request over a
// typed one ask first in the page's own dialog, «Cancelar» focused, and a
// request typed and never sent or a credit typed in the credit dialog make
// closing the window ask too.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { Install, browser, pageOf, which } from "../tolvana.mjs";

const REQUEST = "Júntame mis diez mejores bajas de la semana con escopeta, cámara lenta en cada impacto y rock pesado";

// Presses Enter on `control` and waits for what it does: the page's
// question, or the change `done` (a function of the page) without one.
// Answers whether it asked.
async function pressAsks(page, control, done) {
  await control.focus();
  await page.keyboard.press("Enter");
  await page.waitForFunction(done => !!document.querySelector("#askmodal.on") || eval(done)(), done.toString());
  return page.locator("#askmodal.on").count().then(n => n === 1);
}

const focusedText = page => page.evaluate(() => document.activeElement.textContent);

// Closes the page as the window's close does; answers whether it asked
// first (the page stays open then).
async function closeAsks(page) {
  const asked = new Promise(resolve => {
    page.once("dialog", d => { resolve(d.type() === "beforeunload"); d.dismiss(); });
    page.once("close", () => resolve(false));
  });
  await page.close({ runBeforeUnload: true });
  return asked;
}

test("the director's work is not thrown away without a question", async t => {
  const install = new Install();
  // A song of the library, for the credit dialog.
  const lib = path.join(install.data, "musica");
  fs.mkdirSync(lib, { recursive: true });
  execFileSync(which("ffmpeg"), ["-hide_banner", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=5",
    "-c:a", "aac", path.join(lib, "Himno.m4a")]);
  await install.start();
  const context = await browser();
  const page = await pageOf(context, install);
  await page.setViewportSize({ width: 1366, height: 768 });
  const recipe = () => page.evaluate(() => {
    const r = DIRECTOR.plan().receta;
    return { cantidad: r.cantidad, reglas: r.efectos.length, titulo: r.titulo };
  });
  try {
    await page.locator(".side .tab", { hasText: "Director IA" }).click();
    const manual = page.locator("#tab-director .btn", { hasText: "Armar sin IA" });

    await t.test("«✍️ Armar sin IA» over a plan being built asks; «Cancelar» and Escape keep it", async () => {
      const planned = page.waitForResponse(r => r.url().endsWith("/api/director/plan"));
      await manual.focus();
      await page.keyboard.press("Enter");
      await planned;
      await page.locator("#dirCount").click();
      await page.keyboard.press("Control+A");
      await page.keyboard.type("3");
      await page.keyboard.press("Tab");
      await page.locator("#dirRuleAdd").focus();
      await page.keyboard.press("Enter");
      await page.locator("#dirTitle").click();
      await page.keyboard.type("Mi montaje");
      await page.waitForFunction(() => DIRECTOR.idle() && DIRECTOR.plan().receta.cantidad === 3 && DIRECTOR.plan().receta.efectos.length === 2);
      const built = { cantidad: 3, reglas: 2, titulo: "Mi montaje" };
      assert.deepEqual(await recipe(), built);

      assert.equal(await pressAsks(page, manual, () => DIRECTOR.plan().receta.cantidad !== 3), true, "asked first");
      assert.match(await page.locator("#askText").textContent(), /^¿Cambiar tu plan por la receta básica\?/);
      assert.equal(await focusedText(page), "Cancelar");
      await page.keyboard.press("Enter");
      await page.locator("#askmodal.on").waitFor({ state: "detached" });
      assert.deepEqual(await recipe(), built);
      assert.equal(await pressAsks(page, manual, () => DIRECTOR.plan().receta.cantidad !== 3), true);
      await page.keyboard.press("Escape");
      await page.locator("#askmodal.on").waitFor({ state: "detached" });
      assert.deepEqual(await recipe(), built);
    });

    await t.test("its act replaces the plan with the starting recipe", async () => {
      assert.equal(await pressAsks(page, manual, () => DIRECTOR.plan().receta.cantidad !== 3), true);
      await page.keyboard.press("Tab");
      assert.equal(await focusedText(page), "Usar la receta básica");
      const planned = page.waitForResponse(r => r.url().endsWith("/api/director/plan"));
      await page.keyboard.press("Enter");
      await planned;
      await page.waitForFunction(() => DIRECTOR.idle());
      assert.deepEqual(await recipe(), { cantidad: 5, reglas: 1, titulo: "" });
    });

    await t.test("an example or a recent request over a typed one asks; «Cancelar» keeps the typed one", async () => {
      await page.evaluate(() => localStorage.setItem("tlv_dir_hist", JSON.stringify(["Lo mejor de la semana"])));
      await page.locator(".side .tab", { hasText: "Exportados" }).click();
      await page.locator(".side .tab", { hasText: "Director IA" }).click();
      const box = page.locator("#dirPrompt");
      await box.click();
      await page.keyboard.type(REQUEST);
      const typed = () => box.inputValue();
      await page.evaluate(text => { window.TYPED_REQUEST = text; }, REQUEST);
      for (const control of [page.locator("#dirChips .chip").first(), page.locator("#dirHist .dirh").first()]) {
        assert.equal(await pressAsks(page, control, () => document.getElementById("dirPrompt").value !== TYPED_REQUEST), true);
        assert.match(await page.locator("#askText").textContent(), /^¿Reemplazar el pedido que escribiste\?/);
        assert.ok((await page.locator("#askText").textContent()).includes("«" + REQUEST + "»"));
        assert.equal(await focusedText(page), "Cancelar");
        await page.keyboard.press("Enter");
        await page.locator("#askmodal.on").waitFor({ state: "detached" });
        assert.equal(await typed(), REQUEST);
      }
      // Its act puts the example in, and the focus in the box.
      const example = (await page.evaluate(() => DIRECTOR.examples()))[0];
      assert.equal(await pressAsks(page, page.locator("#dirChips .chip").first(),
        () => document.getElementById("dirPrompt").value !== TYPED_REQUEST), true);
      await page.keyboard.press("Tab");
      await page.keyboard.press("Enter");
      await page.waitForFunction(v => document.getElementById("dirPrompt").value === v, example);
      assert.equal(await page.evaluate(() => document.activeElement.id), "dirPrompt");
      // An example is a click away: a recent request replaces it at once.
      assert.equal(await pressAsks(page, page.locator("#dirHist .dirh").first(),
        () => document.getElementById("dirPrompt").value === "Lo mejor de la semana"), false);
    });

    await t.test("closing the window asks for a request typed and never sent", async () => {
      const other = await pageOf(context, install);
      await other.locator(".side .tab", { hasText: "Director IA" }).click();
      await other.locator("#dirPrompt").click();
      await other.keyboard.type(REQUEST);
      assert.equal(await closeAsks(other), true);
      assert.equal(other.isClosed(), false);
      assert.equal(await other.locator("#dirPrompt").inputValue(), REQUEST);
      // Emptied, it holds nothing to lose: the window closes.
      await other.locator("#dirPrompt").click();
      await other.keyboard.press("Control+A");
      await other.keyboard.press("Delete");
      assert.equal(await closeAsks(other), false);
    });

    await t.test("closing the window asks for a credit typed in the credit dialog", async () => {
      const other = await pageOf(context, install);
      await other.waitForFunction(() => EDITOR.work() && document.querySelector("#edtl .edp"));
      await other.locator(".edgrid .btn", { hasText: "＋ 🎵 Música" }).click();
      await other.locator("#musmenu .mitem", { hasText: "Himno.m4a" }).click();
      await other.locator("#credmodal.on").waitFor();
      // The song's channel is stored; only the dialog holds what is typed.
      await other.waitForFunction(() => !EDITOR.saving() && EDITOR.unsaved().length === 0);
      await other.locator("#credText").click();
      await other.keyboard.type("Música: Himno (CC BY)");
      assert.equal(await closeAsks(other), true);
      assert.equal(await other.locator("#credText").inputValue(), "Música: Himno (CC BY)");
      await other.close();
    });
    assert.deepEqual(page.errors, []);
  } finally {
    await context.cleanup();
    await install.close();
  }
});
