// Two windows on the settings tab. A save writes only what its window
// changed, each change with the stored value it was made over: what another
// window stored meanwhile is shown, never written back, and a field both
// changed is a choice. What a save answered as stored reads back after a
// restart of the program.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { Install, browser, pageOf, keepToasts, shot, stop, pollsPass } from "../tolvana.mjs";

const SAVE_POST = r => r.url().endsWith("/api/ajustes") && r.request().method() === "POST";

// The value stored in the settings file for [section] key (null: none).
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

async function openSettings(page) {
  await page.locator(".side .tab", { hasText: "Ajustes" }).click();
  await page.locator("#s_general_firma").waitFor();
  await page.waitForFunction(() => typeof AJUSTES !== "undefined" && document.getElementById("s_video_codificador"));
}

async function save(page) {
  const answer = page.waitForResponse(SAVE_POST);
  await page.locator("#saveSettings").click();
  const r = await answer;
  return { body: r.request().postDataJSON(), reply: await r.json() };
}

// A window that has not looked at the stored settings again yet: its look
// at each job poll waits until `looks(page, true)`.
function looks(page, on) {
  return page.evaluate(on => {
    if (!window.ajWatchWas) window.ajWatchWas = AJUSTES.watch;
    AJUSTES.watch = on ? window.ajWatchWas : () => {};
  }, on);
}

// The tab drawn again after a save's answer: nothing of the save is pending.
function settled(page) {
  return page.waitForFunction(() => !document.querySelector("#saveSettings[aria-busy=true]"));
}

test("two windows save their own changes and see each other's", async t => {
  const install = new Install();
  await install.start();
  const context = await browser();
  try {
    const a = await pageOf(context, install);
    const b = await pageOf(context, install);
    for (const p of [a, b]) { await keepToasts(p); await openSettings(p); }
    const firmaA = a.locator("#s_general_firma");

    await t.test("A saves its encoder over a form older than B's signature: B's signature stays", async () => {
      await looks(a, false);
      await b.locator("#s_general_firma").fill("Firma de B");
      const sb = await save(b);
      assert.equal(sb.reply.ok, true, sb.reply.msg);
      assert.deepEqual(Object.keys(sb.body.general), ["firma"]);
      assert.equal(storedValue(install, "general", "firma"), "Firma de B");
      // A has not seen it yet: its form still shows the old signature.
      assert.equal(await firmaA.inputValue(), "Quimbo");
      await a.locator("#s_video_codificador").selectOption("x264");
      const sa = await save(a);
      assert.equal(sa.reply.ok, true, sa.reply.msg);
      assert.deepEqual(sa.body.video, { codificador: "x264" });
      assert.equal(sa.body.general, undefined, "an untouched field is not sent");
      assert.equal(typeof sa.body.desde.video.codificador, "string");
      assert.equal(storedValue(install, "general", "firma"), "Firma de B");
      assert.equal(storedValue(install, "video", "codificador"), "x264");
      // A shows B's signature now, and says that it came from elsewhere.
      await a.waitForFunction(() => document.getElementById("s_general_firma").value === "Firma de B");
      await a.locator("#ajElsewhere:not(.hide)", { hasText: "↻ Se cambió en otra ventana" }).waitFor();
      await settled(a);
      assert.equal(await a.locator("#ajDirtyLine").isVisible(), false);
      await looks(a, true);
    });

    await t.test("a window left open shows another's save by itself, where nothing is pending", async () => {
      await a.locator("#s_musica_jamendo_client_id").fill("jam-de-A");
      await b.locator("#s_video_segundos_antes").fill("4");
      await b.locator("#s_general_firma").fill("Firma de B 2");
      assert.equal((await save(b)).reply.ok, true);
      // At A's next look at the stored settings (its job poll) the two
      // fields it did not touch show B's values; its own typing stays.
      await a.waitForFunction(() => document.getElementById("s_general_firma").value === "Firma de B 2" &&
        document.getElementById("s_video_segundos_antes").value === "4");
      await a.locator("#ajElsewhere:not(.hide)", { hasText: "↻ Se cambió en otra ventana" }).waitFor();
      assert.equal(await a.locator("#s_musica_jamendo_client_id").inputValue(), "jam-de-A");
      assert.equal(await a.locator("#ajDirtyLine").isVisible(), true);
      const sa = await save(a);
      assert.deepEqual(Object.keys(sa.body).sort(), ["desde", "musica"]);
      assert.equal(storedValue(install, "musica", "jamendo_client_id"), "jam-de-A");
      assert.equal(storedValue(install, "general", "firma"), "Firma de B 2");
      await settled(a);
    });

    await t.test("a field both windows changed: the stored one is not replaced unseen; the user chooses", async () => {
      await looks(a, false);
      await firmaA.fill("Firma de A");
      await b.locator("#s_general_firma").fill("Firma de B 3");
      assert.equal((await save(b)).reply.ok, true);
      // A saves before it has looked again: the program refuses that one key.
      await a.locator("#s_video_audio_lento").selectOption("normal");
      const sa = await save(a);
      assert.equal(sa.reply.ok, false);
      assert.deepEqual(sa.reply.conflicto, ["general.firma"]);
      assert.equal(storedValue(install, "general", "firma"), "Firma de B 3");
      assert.equal(storedValue(install, "video", "audio_lento"), "normal", "the other change is stored");
      const bar = a.locator("#ajConflict .conflictrow");
      await bar.waitFor();
      assert.match(await bar.innerText(), /«Firma en el video» se cambió en otra ventana mientras lo editabas\.\s*Quedó «Firma de B 3»\. ¿Cuál conservas\?/);
      assert.equal(await firmaA.inputValue(), "Firma de A");
      assert.equal(await firmaA.getAttribute("aria-invalid"), "true");
      await shot(a, "ajustes-dos-ventanas");
      // Another save does not send it while the question is open.
      await a.locator("#s_general_carpeta_salida").fill(install.out);
      const again = await save(a);
      assert.equal(again.body.general.firma, undefined);
      assert.equal(storedValue(install, "general", "firma"), "Firma de B 3");
      // «Conservar el mío» stores A's over the one it has now seen.
      const mine = a.waitForResponse(SAVE_POST);
      await bar.getByRole("button", { name: "Conservar el mío" }).click();
      assert.equal((await (await mine).json()).ok, true);
      assert.equal(storedValue(install, "general", "firma"), "Firma de A");
      await a.locator("#ajConflict.hide").waitFor({ state: "attached" });
      await settled(a);
      assert.equal(await firmaA.getAttribute("aria-invalid"), null);
      await looks(a, true);
    });

    await t.test("«Quedarme con el guardado» shows the stored value and drops the change", async () => {
      // B shows A's by itself; A types again, B saves over what it shows,
      // and A's next look offers the question before any save of A's.
      await b.waitForFunction(() => document.getElementById("s_general_firma").value === "Firma de A");
      await firmaA.fill("Firma de A 2");
      await b.locator("#s_general_firma").fill("Firma de B 4");
      assert.equal((await save(b)).reply.ok, true);
      const sa = a.locator("#s_general_firma");
      const bar = a.locator("#ajConflict .conflictrow");
      await bar.waitFor();
      await bar.getByRole("button", { name: "Quedarme con el guardado" }).click();
      assert.equal(await sa.inputValue(), "Firma de B 4");
      assert.equal(await a.locator("#ajConflict").isVisible(), false);
      assert.equal(await a.locator("#ajDirtyLine").isVisible(), false);
      assert.equal(storedValue(install, "general", "firma"), "Firma de B 4");
    });

    await t.test("a refused value: its whole message stays and its field is marked until it changes", async () => {
      const field = a.locator("#s_video_segundos_antes");
      await field.fill("99");
      const sa = await save(a);
      assert.equal(sa.reply.ok, false);
      const line = a.locator("#ajError");
      await line.waitFor();
      assert.equal(await line.innerText(), sa.reply.msg);
      assert.ok(await line.evaluate(el => el.scrollWidth <= el.clientWidth && el.scrollHeight <= el.clientHeight + 1), "not cut");
      assert.equal(await field.getAttribute("aria-invalid"), "true");
      assert.equal(await a.locator("#s_general_firma").getAttribute("aria-invalid"), null);
      await shot(a, "ajustes-rechazado");
      // Still there after the page has looked at the program again and again.
      await pollsPass(a, 3);
      assert.equal(await line.isVisible(), true);
      assert.equal(await field.getAttribute("aria-invalid"), "true");
      await field.fill("3");
      assert.equal(await line.isVisible(), false);
      assert.equal(await field.getAttribute("aria-invalid"), null);
      assert.equal((await save(a)).reply.ok, true);
      assert.equal(storedValue(install, "video", "segundos_antes"), "3");
      await settled(a);
    });

    await t.test("what was answered as saved reads back after a restart", async () => {
      await stop(install);
      await install.start();
      const c = await pageOf(context, install);
      await openSettings(c);
      assert.equal(await c.locator("#s_general_firma").inputValue(), "Firma de B 4");
      assert.equal(await c.locator("#s_video_codificador").inputValue(), "x264");
      assert.equal(await c.locator("#s_video_audio_lento").inputValue(), "normal");
      assert.equal(await c.locator("#s_musica_jamendo_client_id").inputValue(), "jam-de-A");
      assert.deepEqual(c.errors, []);
    });
    assert.deepEqual(a.errors, []);
    assert.deepEqual(b.errors, []);
  } finally {
    await context.cleanup();
    await install.close();
  }
});
