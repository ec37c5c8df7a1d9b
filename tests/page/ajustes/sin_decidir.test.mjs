// A save while a field of this window waits for the user's choice (another
// window stored its key anew meanwhile): the save stores the other changes
// and its message names both what it stored and what it did not, never a
// plain «Ajustes guardados».
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { Install, browser, pageOf, keepToasts } from "../tolvana.mjs";

const SAVE_POST = r => r.url().endsWith("/api/ajustes") && r.request().method() === "POST";

function stored(install, key) {
  const m = new RegExp("^\\s*" + key + "\\s*=(.*)$", "m").exec(fs.readFileSync(path.join(install.data, "tolvana.ini"), "utf-8"));
  return m ? m[1].trim() : null;
}

// Types `text` over the field `sel` with the keyboard.
async function typeOver(page, sel, text) {
  await page.locator(sel).click();
  await page.keyboard.press("Control+A");
  await page.keyboard.type(text);
}

// Saves with Enter on «Guardar ajustes» and waits until the tab has taken
// the answer in (the button is no longer busy).
async function save(page) {
  const answer = page.waitForResponse(SAVE_POST);
  await page.locator("#saveSettings").focus();
  await page.keyboard.press("Enter");
  const r = await answer;
  await page.waitForFunction(() => !document.querySelector("#saveSettings[aria-busy=true]"));
  return r.request().postDataJSON();
}

const lastToast = page => page.evaluate(() => TOASTS[TOASTS.length - 1]);

test("a save with a choice left open says what it stored and what not", async t => {
  const install = new Install();
  await install.start();
  const context = await browser();
  try {
    const a = await pageOf(context, install);
    const b = await pageOf(context, install);
    for (const p of [a, b]) {
      await keepToasts(p);
      await p.locator(".side .tab", { hasText: "Ajustes" }).click();
      await p.locator("#s_general_firma").waitFor();
    }

    await t.test("another change saved beside the open choice", async () => {
      await typeOver(a, "#s_general_firma", "Firma de A");
      await typeOver(b, "#s_general_firma", "Firma de B");
      await save(b);
      assert.equal(stored(install, "firma"), "Firma de B");
      // A sees B's save at its next look, and asks which one stays.
      await a.locator("#ajConflict .conflictrow", { hasText: "«Firma en el video»" }).waitFor();
      await typeOver(a, "#s_general_mirvo", install.root);
      const body = await save(a);
      assert.equal(body.general.firma, undefined, "the open choice is not sent");
      assert.equal(stored(install, "mirvo"), install.root);
      assert.equal(stored(install, "firma"), "Firma de B");
      assert.equal(await lastToast(a), "Se guardó «Carpeta de Mirvo». No se guardó «Firma en el video»: " +
        "otra ventana lo cambió mientras lo editabas; elige arriba cuál conservas.");
      assert.equal(await a.locator("#s_general_firma").inputValue(), "Firma de A");
      await a.locator("#ajConflict .conflictrow").waitFor();
    });

    await t.test("only the open choice pending: nothing is said to be saved", async () => {
      await save(a);
      assert.equal(await lastToast(a), "No se guardó «Firma en el video»: otra ventana lo cambió mientras lo editabas; elige arriba cuál conservas.");
      assert.equal(stored(install, "firma"), "Firma de B");
    });
    assert.deepEqual(a.errors, []);
    assert.deepEqual(b.errors, []);
  } finally {
    await context.cleanup();
    await install.close();
  }
});
