// Two exports lost with the program, one of which had its video listed in
// the exported list just before the program closed: its card says the video
// is there but may be unfinished, the other's that no video was saved.
// Renders wait at their start (holdRenders); the listed video is written
// into the exported list by the test, as the export's last step writes it.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { Install, browser, holdRenders, relay, stop } from "../tolvana.mjs";

const NOT_SAVED = "Se interrumpió: Tolvana se cerró antes de terminar y el video no se guardó.";
const LISTED = "Se interrumpió: Tolvana se cerró antes de terminar; el video está en Exportados, pero puede que no haya quedado terminado.";

test("a lost export's card tells whether its video is in the exported list", async () => {
  const install = new Install();
  holdRenders(install);
  await install.start();
  const proxy = await relay();
  proxy.target = install.port;
  const context = await browser();
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", e => errors.push(String(e)));
  await page.setViewportSize({ width: 1366, height: 768 });
  try {
    await page.goto(proxy.url);
    await page.waitForFunction(() => CLIPS.detail() && document.querySelectorAll("#props .prop [data-action=export]").length >= 2);
    const props = page.locator("#props .prop");
    await props.nth(0).locator("[data-action=export]").click();
    await props.nth(1).locator("[data-action=export]").click();
    // Both seen running: each card drawn with its cancel.
    await page.waitForFunction(() => document.querySelectorAll("#jobs .job [data-action=cancel]").length === 2);
    const jobs = await page.evaluate(() => TRABAJOS.list().map(j => ({ id: j.id, nombre: j.nombre, clip: j.clip })));
    const listed = jobs.find(j => j.id.startsWith("exp:vertical:"));
    const other = jobs.find(j => j.id.startsWith("exp:horizontal:"));

    // The vertical video, written and listed just before the program closes.
    const day = path.join(install.out, "2026-12-04");
    fs.mkdirSync(day, { recursive: true });
    const video = path.join(day, "TLV_listo_vertical.mp4");
    fs.writeFileSync(video, "");
    fs.appendFileSync(path.join(install.out, "exportados.jsonl"), JSON.stringify({
      fecha: "2026-12-04 21:00:00", clip: listed.clip, formato: "vertical", archivo: video, duracion: 4, titulo: "Listo",
    }) + "\n");

    const first = await page.evaluate(() => TOKEN);
    await stop(install);
    proxy.target = null;
    await page.locator("#linkBar:not(.hide)", { hasText: "Tolvana no responde." }).waitFor();
    await install.start();
    proxy.target = install.port;
    await page.waitForFunction(first => typeof TOKEN === "string" && TOKEN !== first, first);
    await page.waitForFunction(() => document.querySelectorAll("#jobs .job.err").length === 2);
    const text = name => page.locator("#jobs .job", { has: page.locator("b", { hasText: name }) }).locator(".job-s").innerText();
    assert.equal(await text(listed.nombre), LISTED);
    assert.equal(await text(other.nombre), NOT_SAVED);
    assert.deepEqual(errors, []);
  } finally {
    await context.cleanup();
    await proxy.close();
    await install.close();
  }
});
