// A question before an act that throws work away is the page's own dialog
// with «Cancelar» focused: a second Enter, a held Enter and Escape keep the
// work, the words are the question's own, and the focus goes back to the
// control that asked. The browser's own question (its default button is
// the act, so a second Enter takes it) never shows.
import { test } from "node:test";
import assert from "node:assert/strict";
import { Install, browser, pageOf, openClip, keepToasts, holdRenders, shot, until } from "../tolvana.mjs";

const RESET_Q = "¿Restablecer este clip a lo original?\n\nSe borran tus cortes, cámaras lentas, audio y música de este clip y vuelve a como lo propone Tolvana.";
const QUIT_Q = "¿Cerrar Tolvana? (los videos que se estén creando se detienen)";

const settled = page => page.waitForFunction(() => !EDITOR.saving() && EDITOR.unsaved().length === 0);
const stored = (page, id) => page.evaluate(id => get("/api/clip?id=" + encodeURIComponent(id)), id);
const asking = page => page.locator("#askmodal.on");
const activeText = page => page.evaluate(() => document.activeElement.textContent.trim());

// A browser question is answered as the key pressed next would answer it:
// with its default button, the act.
function nativeQuestions(page) {
  const seen = [];
  page.on("dialog", d => { seen.push(d.message()); d.accept(); });
  return seen;
}

// Waits until a question shows: the page's own, else fails on the
// browser's.
async function asked(page, native) {
  await until(async () => native.length || await asking(page).count(), "a question");
  assert.deepEqual(native, [], "the browser's own question showed");
}

// The control reached by the keyboard, as a user reaches it: from the one
// before it, Tab. (The clip video's own controls, before some of them,
// may take a Tab as they appear while it loads: tried again then.)
async function reach(page, locator) {
  for (let tries = 0; tries < 20; tries++) {
    await locator.focus();
    await page.keyboard.press("Shift+Tab");
    await page.keyboard.press("Tab");
    if (await locator.evaluate(el => el === document.activeElement)) return;
  }
  assert.fail("never reached by Tab: " + await locator.evaluate(el => el.outerHTML.slice(0, 80)));
}

test("the question before a reset keeps the edit on a second Enter", async t => {
  const install = new Install();
  await install.start();
  const context = await browser();
  const page = await pageOf(context, install);
  const native = nativeQuestions(page);
  try {
    const id = await page.evaluate(() => CLIPS.current());
    await openClip(page, id);
    await keepToasts(page);
    // The user's own edit: the game sound off.
    await reach(page, page.locator("#labJuego input"));
    await page.keyboard.press(" ");
    await settled(page);
    assert.equal((await stored(page, id)).edicion.editado, true);
    const reset = page.locator(".edbar .btn", { hasText: "↺ Restablecer original" });

    await t.test("Enter twice: the question opens on «Cancelar» and the second Enter keeps the edit", async () => {
      await reach(page, reset);
      await page.keyboard.press("Enter");
      await asked(page, native);
      assert.equal(await page.locator("#askText").textContent(), RESET_Q);
      assert.equal(await activeText(page), "Cancelar");
      await shot(page, "pregunta-restablecer");
      await page.keyboard.press("Enter");
      await asking(page).waitFor({ state: "detached" });
      assert.equal(await reset.evaluate(el => el === document.activeElement), true, "back on the button that asked");
      const now = (await stored(page, id)).edicion;
      assert.equal(now.editado, true);
      assert.equal(now.juego, false);
      assert.deepEqual(native, []);
    });

    await t.test("a held Enter opens the question once and answers nothing", async () => {
      await page.keyboard.down("Enter");
      await asked(page, native);
      for (let i = 0; i < 6; i++) await page.keyboard.down("Enter");
      await page.keyboard.up("Enter");
      assert.equal(await asking(page).count(), 1, "still asking");
      assert.equal(await activeText(page), "Cancelar");
      assert.equal((await stored(page, id)).edicion.editado, true);
    });

    await t.test("Escape keeps the edit; a click beside the question too", async () => {
      await page.keyboard.press("Escape");
      await asking(page).waitFor({ state: "detached" });
      assert.equal(await reset.evaluate(el => el === document.activeElement), true);
      await reset.click();
      await asked(page, native);
      await page.mouse.click(5, 5);
      await asking(page).waitFor({ state: "detached" });
      assert.equal((await stored(page, id)).edicion.editado, true);
      assert.deepEqual(await page.evaluate(() => TOASTS), []);
    });

    await t.test("the act's own button, reached with Tab, resets", async () => {
      await reach(page, reset);
      await page.keyboard.press("Enter");
      await asked(page, native);
      await page.keyboard.press("Tab");
      assert.equal(await activeText(page), "↺ Restablecer");
      await page.keyboard.press("Enter");
      await page.waitForFunction(() => TOASTS.includes("↺ Clip restablecido a lo original"));
      assert.equal((await stored(page, id)).edicion.editado, false);
      assert.equal(await page.evaluate(() => EDITOR.work().juego), true);
      assert.deepEqual(native, []);
    });
    assert.deepEqual(page.errors, []);
  } finally {
    await context.cleanup();
    await install.close();
  }
});

test("«Salir» while a video renders: a second Enter keeps the program and the render", async t => {
  const install = new Install();
  const held = holdRenders(install);
  await install.start();
  const context = await browser();
  const page = await pageOf(context, install);
  const native = nativeQuestions(page);
  try {
    await page.locator("#bestbox .best-item.mont").click();
    await page.locator("#jobs .job .btn", { hasText: "✕ Cancelar" }).waitFor();
    const quit = page.locator("#quitBtn");

    await t.test("Enter twice asks in the page and keeps both", async () => {
      await reach(page, quit);
      await page.keyboard.press("Enter");
      await asked(page, native);
      assert.equal(await page.locator("#askText").textContent(), QUIT_Q);
      await page.keyboard.press("Enter");
      await asking(page).waitFor({ state: "detached" });
      assert.equal(await quit.evaluate(el => el === document.activeElement), true);
      assert.deepEqual(native, []);
      // Still there, and the montage still runs.
      const jobs = await page.evaluate(() => get("/api/trabajos"));
      assert.ok(jobs.some(j => j.tipo === "montaje" && j.corriendo), JSON.stringify(jobs));
      assert.equal(install.proc.exitCode, null);
    });

    assert.deepEqual(page.errors, []);

    await t.test("«Cerrar Tolvana» closes it", async () => {
      await quit.click();
      await asked(page, native);
      await asking(page).getByRole("button", { name: "Cerrar Tolvana", exact: true }).click();
      await page.locator("text=Tolvana se cerró. Puedes cerrar esta ventana.").waitFor();
      assert.equal(await install.exited, 0);
    });
    held.release();
  } finally {
    await context.cleanup();
    await install.close();
  }
});
