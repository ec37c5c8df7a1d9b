// What is typed while a settings save is on its way is kept: the save
// stores what was sent, and a field changed after the press keeps what it
// shows and stays unsaved, with the program quick or stopped for a while.
// A settings file too large to use is told in the tab from the start.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { Install, browser, pageOf, keepToasts } from "../tolvana.mjs";

const SAVE_POST = r => r.url().endsWith("/api/ajustes") && r.request().method() === "POST";

// The values stored in the settings file for [section] key.
function storedValue(install, section, key) {
  let current = "", value = null;
  for (const raw of fs.readFileSync(path.join(install.data, "tolvana.ini"), "utf-8").split("\n")) {
    const line = raw.trim();
    if (line.startsWith("[") && line.endsWith("]")) current = line.slice(1, -1).trim().toLowerCase();
    else if (current === section && line.includes("=") && !/^[;#]/.test(line)) {
      const at = line.indexOf("=");
      if (line.slice(0, at).trim().toLowerCase() === key) value = line.slice(at + 1).trim();
    }
  }
  return value;
}

// Marks the tab's current fields, so that a wait can tell when the tab has
// been drawn again from the stored settings (the marked fields are gone).
function markDrawn(page) {
  return page.evaluate(() => document.getElementById("s_general_firma").dataset.drawn = "antes");
}

function redrawn(page) {
  return page.waitForFunction(() => {
    const el = document.getElementById("s_general_firma");
    return el && el.dataset.drawn === undefined;
  });
}

async function openSettings(page) {
  await page.locator(".side .tab", { hasText: "Ajustes" }).click();
  await page.locator("#s_general_firma").waitFor();
}

test("text typed while a save is on its way stays, unsaved", async t => {
  const install = new Install();
  await install.start();
  const context = await browser();
  let stopped = false;
  try {
    const page = await pageOf(context, install);
    await keepToasts(page);
    await openSettings(page);
    const firma = page.locator("#s_general_firma");
    const jamendo = page.locator("#s_musica_jamendo_client_id");
    const dirtyShown = () => page.locator("#ajDirtyLine").isVisible();

    await t.test("typed on into «Firma» right after the press: every letter stays", async () => {
      await firma.fill("ABC");
      await markDrawn(page);
      const saved = page.waitForResponse(SAVE_POST);
      await page.locator("#saveSettings").click();
      await firma.click();
      await firma.press("End");
      await page.keyboard.type("DEFGHIJ", { delay: 60 });
      await saved;
      await redrawn(page);
      assert.equal(await firma.inputValue(), "ABCDEFGHIJ");
      assert.equal(storedValue(install, "general", "firma"), "ABC");
      assert.equal(await dirtyShown(), true);
    });

    await t.test("with the program stopped: fields changed after the press keep what they show", async () => {
      await firma.fill("Uno");
      await markDrawn(page);
      // However long the stop lasts on a busy machine, the page is not told
      // that the program stopped answering (that would freeze the form).
      await page.evaluate(() => { window.lostWas = linkLost; linkLost = () => {}; });
      process.kill(install.proc.pid, "SIGSTOP");
      stopped = true;
      const sent = page.waitForRequest(r => r.url().endsWith("/api/ajustes") && r.method() === "POST");
      const n = await page.evaluate(() => TOASTS.length);
      await page.locator("#saveSettings").click();
      assert.deepEqual((await sent).postDataJSON().general.firma, "Uno");
      await firma.click();
      await firma.press("End");
      await page.keyboard.type(" Dos");
      await jamendo.fill("jam-1");
      process.kill(install.proc.pid, "SIGCONT");
      stopped = false;
      await page.waitForFunction(n => TOASTS.slice(n).includes("Ajustes guardados"), n);
      await redrawn(page);
      await page.evaluate(() => { linkLost = window.lostWas; });
      assert.equal(await firma.inputValue(), "Uno Dos");
      assert.equal(await jamendo.inputValue(), "jam-1");
      assert.equal(storedValue(install, "general", "firma"), "Uno");
      // Sent only when it was changed: the save pressed before held none.
      assert.equal(storedValue(install, "musica", "jamendo_client_id"), null);
      assert.equal(await dirtyShown(), true);
    });

    await t.test("saved again: everything is stored and nothing is pending", async () => {
      await markDrawn(page);
      const saved = page.waitForResponse(SAVE_POST);
      await page.locator("#saveSettings").click();
      await saved;
      await redrawn(page);
      assert.equal(storedValue(install, "general", "firma"), "Uno Dos");
      assert.equal(storedValue(install, "musica", "jamendo_client_id"), "jam-1");
      await page.waitForFunction(() => document.getElementById("s_general_firma").value === "Uno Dos" &&
        document.getElementById("ajDirtyLine").classList.contains("hide"));
    });

    await t.test("a refused value stays typed and pending; the others are stored", async () => {
      await firma.fill("v ; x");
      await jamendo.fill("jam-2");
      await markDrawn(page);
      const saved = page.waitForResponse(SAVE_POST);
      await page.locator("#saveSettings").click();
      assert.equal((await (await saved).json()).msg,
        "No se pudo guardar «Firma en el video»: un espacio seguido de «;» no se puede guardar (el valor se leería cortado ahí); quita ese espacio.");
      await redrawn(page);
      assert.equal(await firma.inputValue(), "v ; x");
      assert.equal(await jamendo.inputValue(), "jam-2");
      assert.equal(storedValue(install, "general", "firma"), "Uno Dos");
      assert.equal(storedValue(install, "musica", "jamendo_client_id"), "jam-2");
      assert.equal(await dirtyShown(), true);
      assert.equal(await page.locator("#ajAviso").isVisible(), false);
    });
    assert.deepEqual(page.errors, []);
  } finally {
    if (stopped) process.kill(install.proc.pid, "SIGCONT");
    await context.cleanup();
    await install.close();
  }
});

test("a settings file too large to use is told in the tab from the start", async () => {
  const install = new Install();
  const ini = path.join(install.data, "tolvana.ini");
  fs.appendFileSync(ini, "[general]\r\nfirma = Mia\r\n; " + "x".repeat(1024 * 1024) + "\r\n");
  await install.start();
  const context = await browser();
  try {
    const page = await pageOf(context, install);
    await openSettings(page);
    const aviso = page.locator("#ajAviso");
    await aviso.waitFor();
    assert.equal(await aviso.textContent(),
      "Se usan los ajustes de fábrica: el archivo de ajustes tolvana.ini pasa de 1 MB y así no se puede usar; " +
      "bórralo (se vuelve a crear con los ajustes de fábrica) o quítale lo que sobra.");
    assert.equal(await page.locator("#s_general_firma").inputValue(), "Quimbo");
    assert.deepEqual(page.errors, []);
  } finally {
    await context.cleanup();
    await install.close();
  }
});
