// A control keeps its identity through its own change of state: the focus
// stays on it, or goes to the control drawn in its place, and the next key
// acts where the user is. A montage of the same clips and format that runs
// or waits makes its control busy. Renders wait at their start
// (holdRenders) while the gate is closed.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { Install, browser, pageOf, holdRenders, pollsPass, notePosts, openClip, which } from "../tolvana.mjs";

// What has the focus: "tag[action or slot] text", or "body".
function focused(page) {
  return page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return "body";
    if (!el.isConnected || !el.getClientRects().length) return "hidden";
    return el.tagName.toLowerCase() + "[" + (el.dataset.action || el.dataset.slot || el.id || "") + "] " + el.textContent.trim().slice(0, 40);
  });
}

// Puts the keyboard's focus on `loc`, as Tab from the control before does,
// once the page takes keys (a busy machine may have frozen it a moment).
async function reach(page, loc) {
  await page.waitForFunction(() => !LINK.down);
  await loc.focus();
  await page.keyboard.press("Shift+Tab");
  await page.keyboard.press("Tab");
}

const posts = (page, p) => page.posts.filter(x => x.path === p);
const running = (page, kind) => page.evaluate(kind => TRABAJOS.list().filter(j => j.tipo === kind && j.corriendo).length, kind);

// Cancels every running job and lets the held renders go until all ended.
async function noneRunning(page, held) {
  await page.evaluate(async () => {
    for (const j of TRABAJOS.list()) if (j.corriendo) await post("/api/cancelar", { id: j.id });
    TRABAJOS.poll();
  });
  held.release();
  await page.waitForFunction(() => TRABAJOS.list().every(j => !j.corriendo));
  held.hold();
}

test("controls keep their identity through their own change", async t => {
  const install = new Install();
  const held = holdRenders(install);
  // A song in the library, for a music channel.
  fs.mkdirSync(path.join(install.data, "musica"), { recursive: true });
  execFileSync(which("ffmpeg"), ["-hide_banner", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=20",
    "-c:a", "aac", "-b:a", "64k", path.join(install.data, "musica", "prueba.m4a")]);
  await install.start();
  const context = await browser();
  const page = await pageOf(context, install);
  await page.setViewportSize({ width: 1366, height: 768 });
  notePosts(page);
  try {
    await page.waitForFunction(() => CLIPS.detail() && EDITOR.work() && document.querySelectorAll("#props .prop").length >= 2);

    await t.test("Enter twice on «🎞 Montaje: …» starts one montage, and the control says it is being made", async () => {
      const mont = page.locator("#bestbox .best-item.mont");
      await reach(page, mont);
      assert.match(await focused(page), /^div\[bestMontage\] 🎞 Montaje: lo mejor/);
      await page.keyboard.press("Enter");
      await page.waitForFunction(() => TRABAJOS.list().some(j => j.tipo === "montaje" && j.corriendo));
      await pollsPass(page, 1);
      await page.keyboard.press("Enter");
      await pollsPass(page, 2);
      assert.equal(await running(page, "montaje"), 1);
      assert.match(await focused(page), /^div\[bestMontage\] 🎞 Montaje: lo mejor/);
      assert.match(await mont.innerText(), /Ya se está haciendo/);
      assert.equal(await mont.getAttribute("aria-disabled"), "true");
    });

    await t.test("the program refuses a second montage of the same clips and format, in any order", async () => {
      const ids = await page.evaluate(() => CLIPS.list().filter(c => c.bajas).slice(0, 5).map(c => c.id));
      const again = await page.evaluate(ids => post("/api/montaje", { ids: ids.slice().reverse(), formato: "vertical" }), ids);
      assert.deepEqual(again, { ok: false, msg: "Ya se está haciendo" });
      const other = await page.evaluate(ids => post("/api/montaje", { ids: ids, formato: "horizontal" }), ids);
      assert.deepEqual(other, { ok: true });
      await noneRunning(page, held);
      // Ended, the control starts a montage again.
      await page.waitForFunction(() => !document.querySelector("#bestbox .best-item.mont").hasAttribute("aria-disabled"));
    });

    for (const i of [0, 1]) {
      await t.test("Enter on proposal " + i + "'s «✕ Cancelar» leaves the focus on the proposals, where the next Enter does nothing", async () => {
        const prop = page.locator("#props .prop").nth(i);
        const format = await prop.getAttribute("data-formato");
        await prop.locator("[data-action=export]").click();
        const cancel = prop.locator(".jobline [data-action=cancel]");
        await cancel.waitFor();
        await reach(page, cancel);
        await page.keyboard.press("Enter");
        // Drawn cancelled: «⬇ Crear video» is back in its place.
        await page.waitForFunction(i => (document.querySelectorAll("#props .prop")[i].querySelector(".jobline") || {}).textContent === "Cancelado" &&
          document.querySelectorAll("#props .prop")[i].querySelector("[data-action=export]"), i);
        assert.equal(await page.evaluate(() => document.activeElement.tabIndex === -1 && !!document.activeElement.closest("#propsCard")), true,
          await page.evaluate(() => document.activeElement.outerHTML.slice(0, 120)));
        const exportsBefore = posts(page, "/api/exportar").length;
        await page.keyboard.press("Enter");
        await pollsPass(page, 1);
        assert.equal(posts(page, "/api/exportar").length, exportsBefore);
        assert.equal(await page.evaluate(f => TRABAJOS.list().some(j => String(j.id).startsWith("exp:" + f + ":") && j.corriendo), format), false);
        assert.equal(posts(page, "/api/abrir").length, 0, "no upload page opened");
        await noneRunning(page, held);
      });
    }

    await t.test("«📌 Archivar en Mirvo» keeps the focus by keyboard and by mouse, and the next Enter acts on it", async () => {
      // A recorder clip with its marks (.json), which archiving writes to.
      await openClip(page, install.fixture.flash_clip);
      const arch = page.locator("#detail [data-action=archive]");
      const archived = v => page.waitForFunction(v => CLIPS.detail().archivado === v && document.querySelector("#detail [data-action=archive]"), v);
      await reach(page, arch);
      await page.keyboard.press("Enter");
      await archived(true);
      assert.match(await focused(page), /^button\[archive\] 📌 Archivado/);
      await page.keyboard.press("Enter");
      await archived(false);
      assert.match(await focused(page), /^button\[archive\] 📌 Archivar en Mirvo/);
      await arch.click();
      await archived(true);
      assert.match(await focused(page), /^button\[archive\] 📌 Archivado/);
      await arch.click();
      await archived(false);
    });

    await t.test("Space on a music channel's «〰» keeps the focus there, and the next Space turns it back", async () => {
      await page.evaluate(() => MUSICA.lib().then(() => MUSICA.add("prueba.m4a", "prueba", "propia", false, "")));
      await page.waitForFunction(() => !EDITOR.saving() && document.querySelector("#musLanes [data-action=musFade]"));
      const fade = () => page.evaluate(() => EDITOR.work().musica[0].fundido);
      const before = await fade();
      await reach(page, page.locator("#musLanes [data-action=musFade]"));
      await page.keyboard.press(" ");
      await page.waitForFunction(b => EDITOR.work().musica[0].fundido === !b && !EDITOR.saving(), before);
      assert.match(await focused(page), /^button\[musFade\] 〰/);
      await page.keyboard.press(" ");
      await page.waitForFunction(b => EDITOR.work().musica[0].fundido === b && !EDITOR.saving(), before);
      assert.match(await focused(page), /^button\[musFade\] 〰/);
      assert.equal(await page.evaluate(() => MUSICA.selected()), null, "no music part was picked");
    });
    assert.deepEqual(page.errors, []);
  } finally {
    held.release();
    await context.cleanup();
    await install.close();
  }
});
