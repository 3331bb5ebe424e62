// The web panel in a real browser: Debian's Chromium, driven by playwright-core, against
// `zfis serve` over the sample book. Run by scripts/test-web (ZFIS_EXE, ZFIS_CAPTURAS).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { chromium } from "playwright-core";

const exe = process.env.ZFIS_EXE;
const capturas = process.env.ZFIS_CAPTURAS || path.join(os.tmpdir(), "zfis-capturas");
const limite = { timeout: 60_000 };

let pasta, servidor, endereco, navegador, pagina;

function chromiumDoSistema() {
  for (const nome of ["chromium", "chromium-browser"]) {
    try {
      return execFileSync("which", [nome], { encoding: "utf8" }).trim();
    } catch {
      // try the next name
    }
  }
  throw new Error("Chromium not found on PATH (Debian package chromium)");
}

function iniciarServidor(livro) {
  return new Promise((resolve, reject) => {
    const p = spawn(exe, ["serve", "--db", livro, "--porta", "0"], { stdio: ["ignore", "pipe", "pipe"] });
    let saida = "";
    const prazo = setTimeout(() => reject(new Error("zfis serve did not print its address: " + saida)), 20_000);
    p.stdout.on("data", (d) => {
      saida += d;
      const m = /Abra no navegador:\s+(http\S+)\n/.exec(saida);
      if (m) {
        clearTimeout(prazo);
        resolve({ processo: p, endereco: m[1] });
      }
    });
    p.stderr.on("data", (d) => process.stderr.write(d));
    p.on("exit", (c) => reject(new Error("zfis serve ended early with " + c)));
  });
}

before(async () => {
  assert.ok(exe, "ZFIS_EXE must name the zfis executable");
  fs.mkdirSync(capturas, { recursive: true });
  pasta = fs.mkdtempSync(path.join(os.tmpdir(), "zfis-web-"));
  const livro = path.join(pasta, "livro.db");
  execFileSync(exe, ["sample", "--db", livro], { stdio: "ignore" });
  ({ processo: servidor, endereco } = await iniciarServidor(livro));
  const root = typeof process.getuid === "function" && process.getuid() === 0;
  navegador = await chromium.launch({
    executablePath: chromiumDoSistema(),
    headless: true,
    args: root ? ["--no-sandbox"] : [],
    timeout: 30_000,
  });
  const contexto = await navegador.newContext({
    acceptDownloads: true,
    locale: "pt-BR",
    viewport: { width: 1440, height: 960 },
  });
  contexto.setDefaultTimeout(20_000);
  pagina = await contexto.newPage();
  await pagina.goto(endereco);
  await pagina.locator("#p-pModelo").waitFor();
}, { timeout: 90_000 });

after(async () => {
  if (navegador) await navegador.close();
  if (servidor && servidor.exitCode === null) {
    const fim = new Promise((r) => servidor.once("exit", r));
    servidor.kill("SIGINT");
    await fim;
  }
  if (pasta) fs.rmSync(pasta, { recursive: true, force: true });
}, { timeout: 30_000 });

test("the panel shows every report parameter with the book's choices", limite, async () => {
  for (const nome of ["pDataInicial", "pDataFinal", "pModelo", "pTipoImposto", "pSiglaEstado", "pCodigoCFOP"]) {
    assert.equal(await pagina.locator(`[data-param="${nome}"]`).count() > 0, true, nome);
  }
  assert.equal(await pagina.inputValue("#p-pDataInicial"), "01/01/2024");
  assert.equal(await pagina.inputValue("#p-pDataFinal"), "31/03/2024");
  assert.equal(await pagina.locator('input[name="empresa"]').count(), 2);
  assert.match(await pagina.locator("#p-pSiglaEstado").innerText(), /São Paulo \(SP\)/);
  await pagina.screenshot({ path: path.join(capturas, "painel.png"), fullPage: true });
});

test("the detailed mode turns the contributor totals off and disables them", limite, async () => {
  const contrib = pagina.locator("#p-pListarTotalContribuinte");
  await contrib.check();
  await pagina.selectOption("#p-pModelo", "1");
  await pagina.waitForFunction(() => document.getElementById("p-pListarTotalContribuinte").disabled);
  assert.equal(await contrib.isChecked(), false);
  await pagina.selectOption("#p-pModelo", "2");
  await pagina.waitForFunction(() => !document.getElementById("p-pListarTotalContribuinte").disabled);
  assert.equal(await contrib.isChecked(), false, "coming back keeps the value the report set");
});

test("Imprimir shows the result as tables and downloads the same run as PDF", limite, async () => {
  await pagina.click("#imprimir");
  const total = pagina.locator("#relatorio").getByText("Total de Entradas do Período").first();
  await total.waitFor({ timeout: 40_000 });
  assert.equal(await pagina.locator("#mensagem").isHidden(), true);
  await pagina.evaluate(() => window.scrollTo(0, 0));
  await pagina.screenshot({ path: path.join(capturas, "resultado.png"), fullPage: false });

  const [download] = await Promise.all([
    pagina.waitForEvent("download"),
    pagina.getByRole("link", { name: "Baixar PDF" }).click(),
  ]);
  const pdf = path.join(pasta, "resultado.pdf");
  await download.saveAs(pdf);
  const texto = execFileSync("pdftotext", ["-layout", pdf, "-"], { encoding: "utf8" });
  assert.match(texto, /Total de Entradas do Período/);
  assert.match(texto, /Comercial Exemplo Ltda/);
});

test("a bad date gets the report's message next to the panel", limite, async () => {
  await pagina.fill("#p-pDataInicial", "32/01/2024");
  await pagina.click("#imprimir");
  const mensagem = pagina.locator("#mensagem");
  await mensagem.waitFor({ state: "visible", timeout: 30_000 });
  // The report's words first; the print command may add what it received.
  assert.match((await mensagem.innerText()).trim(), /^Data inicial inválida\./);
  await pagina.screenshot({ path: path.join(capturas, "data-invalida.png"), fullPage: false });
});

test("EFD files sent from the page go into the book, with a summary", limite, async () => {
  const efd = path.join(process.env.ZFIS_SOURCE_DIR || process.cwd(), "tests/livro/efd/efd_mapeamento.txt");
  await pagina.setInputFiles("#arquivos-efd", efd);
  await pagina.click("#enviar");
  const linha = pagina.locator("#resumo-importacao li", { hasText: "efd_mapeamento.txt" });
  await linha.waitFor({ timeout: 30_000 });
  assert.match(await pagina.locator("#mensagem-importacao").innerText(), /1 arquivo\(s\) importado\(s\)/);
  // The panel reads the book again: its launches now start in October 2023.
  await pagina.locator("#livro", { hasText: "01/10/2023" }).waitFor();
  await pagina.locator("#secao-importar").screenshot({ path: path.join(capturas, "importacao.png") });
});
