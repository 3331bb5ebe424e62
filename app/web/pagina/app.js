// The report's panel and viewer. Every rule about the parameters lives in the report and
// the server: this page shows editors, sends what the user chose and shows the answers.
"use strict";

const token = new URLSearchParams(location.search).get("token") || "";
const $ = (id) => document.getElementById(id);

let painel = null;       // the server's description of the panel
let tarefaAtual = null;  // id of the print this page follows
let relatorioRaiz = null;

class ErroServidor extends Error {}

async function api(metodo, caminho, corpo) {
  const opcoes = { method: metodo, headers: { "X-Zfis-Token": token } };
  if (corpo !== undefined) {
    opcoes.headers["Content-Type"] = "application/json";
    opcoes.body = JSON.stringify(corpo);
  }
  let resposta;
  try {
    resposta = await fetch(caminho, opcoes);
  } catch (e) {
    throw new ErroServidor("O painel não responde. O zfis serve ainda está em execução?");
  }
  const tipo = resposta.headers.get("Content-Type") || "";
  const dados = tipo.startsWith("application/json") ? await resposta.json() : await resposta.text();
  if (!resposta.ok) {
    throw new ErroServidor((dados && dados.erro) || `Erro ${resposta.status} do painel.`);
  }
  return dados;
}

function mostrar(id, texto, classe) {
  const el = $(id);
  el.className = classe || "";
  el.textContent = texto || "";
  el.hidden = !texto;
}

function elemento(tag, atributos, ...filhos) {
  const el = document.createElement(tag);
  for (const [k, v] of Object.entries(atributos || {})) {
    if (k === "texto") el.textContent = v;
    else if (v !== undefined && v !== null && v !== false) el.setAttribute(k, v === true ? "" : v);
  }
  for (const f of filhos) if (f) el.append(f);
  return el;
}

const numero = (n) => Number(n).toLocaleString("pt-BR");

function iconeCalendario() {
  const ns = "http://www.w3.org/2000/svg";
  const svg = document.createElementNS(ns, "svg");
  svg.setAttribute("viewBox", "0 0 16 16");
  svg.setAttribute("aria-hidden", "true");
  const formas = [
    ["rect", { x: 1.5, y: 3, width: 13, height: 11.5, rx: 1.5, fill: "none", stroke: "#1f4e79", "stroke-width": 1.3 }],
    ["rect", { x: 1.5, y: 3, width: 13, height: 3, fill: "#1f4e79" }],
    ["rect", { x: 4, y: 1, width: 1.5, height: 3.5, fill: "#1f4e79" }],
    ["rect", { x: 10.5, y: 1, width: 1.5, height: 3.5, fill: "#1f4e79" }],
  ];
  for (const [tag, attrs] of formas) {
    const el = document.createElementNS(ns, tag);
    for (const [k, v] of Object.entries(attrs)) el.setAttribute(k, v);
    svg.append(el);
  }
  for (let i = 0; i < 6; i++) {
    const el = document.createElementNS(ns, "rect");
    const attrs = { x: 3.5 + (i % 3) * 3.5, y: 8 + Math.floor(i / 3) * 3, width: 2, height: 1.8, fill: "#1f4e79" };
    for (const [k, v] of Object.entries(attrs)) el.setAttribute(k, v);
    svg.append(el);
  }
  return svg;
}

// ---- editors ----------------------------------------------------------------------------

// dd/mm/aaaa <-> aaaa-mm-dd for the browser's date picker.
function paraIso(texto) {
  const m = /^(\d{2})\/(\d{2})\/(\d{4})$/.exec(texto.trim());
  return m ? `${m[3]}-${m[2]}-${m[1]}` : "";
}
function deIso(iso) {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(iso);
  return m ? `${m[3]}/${m[2]}/${m[1]}` : "";
}

function marcas(nome, itens, linha) {
  const caixa = elemento("div", { class: "lista-marcas" + (linha ? " linha" : ""), id: "p-" + nome });
  for (const it of itens) {
    caixa.append(elemento("label", {},
      elemento("input", { type: "checkbox", value: it.valor, "data-param": nome }),
      it.rotulo));
  }
  return caixa;
}

function filiaisPorCodigo() {
  const porCodigo = new Map();
  for (const f of painel.livro.filiais) {
    if (!porCodigo.has(f.codigo)) porCodigo.set(f.codigo, []);
    const nome = f.apelido || f.nome;
    const nomes = porCodigo.get(f.codigo);
    if (!nomes.includes(nome)) nomes.push(nome);
  }
  return [...porCodigo.entries()].sort((a, b) => a[0] - b[0])
    .map(([codigo, nomes]) => ({ valor: String(codigo), rotulo: `${codigo} — ${nomes.join(" / ")}` }));
}

function editor(p) {
  const id = "p-" + p.nome;
  const campo = elemento("div", { class: "campo", id: "campo-" + p.nome, title: p.sentido });
  const rotulo = elemento("label", { for: id, texto: p.rotulo });
  switch (p.editor) {
    case "data": {
      const texto = elemento("input", { type: "text", id, "data-param": p.nome, placeholder: "dd/mm/aaaa",
        inputmode: "numeric", maxlength: 10, autocomplete: "off" });
      const seletor = elemento("input", { type: "date", tabindex: -1, "aria-hidden": "true" });
      const botao = elemento("button", { type: "button", title: "Escolher no calendário", "aria-label": "Calendário" });
      botao.append(iconeCalendario());
      botao.addEventListener("click", () => {
        seletor.value = paraIso(texto.value);
        if (seletor.showPicker) seletor.showPicker(); else seletor.click();
      });
      seletor.addEventListener("change", () => {
        texto.value = deIso(seletor.value);
        texto.dispatchEvent(new Event("change", { bubbles: true }));
      });
      campo.append(rotulo, elemento("div", { class: "data" }, texto, botao, seletor));
      break;
    }
    case "escolha": {
      const sel = elemento("select", { id, "data-param": p.nome });
      for (const o of p.opcoes) sel.append(elemento("option", { value: o.valor, texto: o.rotulo }));
      campo.append(rotulo, sel);
      break;
    }
    case "estado": {
      const sel = elemento("select", { id, "data-param": p.nome });
      sel.append(elemento("option", { value: "", texto: "Todos os estados" }));
      for (const e of painel.livro.estados) {
        sel.append(elemento("option", { value: e.sigla, texto: `${e.nome} (${e.sigla})` }));
      }
      campo.append(rotulo, sel);
      break;
    }
    case "marca": {
      campo.classList.add("marca");
      const caixa = elemento("input", { type: "checkbox", id, "data-param": p.nome });
      campo.append(elemento("label", { for: id }, caixa, p.rotulo));
      break;
    }
    case "movimentos":
      campo.append(elemento("span", { class: "rotulo", texto: p.rotulo }), marcas(p.nome, p.opcoes, true));
      break;
    case "filiais":
      campo.append(elemento("span", { class: "rotulo", texto: p.rotulo }), marcas(p.nome, filiaisPorCodigo()),
        elemento("div", { class: "dica", texto: "Nenhuma marcada: todas as filiais." }));
      break;
    default: {
      const texto = elemento("input", { type: "text", id, "data-param": p.nome, autocomplete: "off",
        placeholder: p.editor === "cfop" ? "todos (ou 5102, 6.102)" : "" });
      campo.append(rotulo, texto);
    }
  }
  return campo;
}

function controles(nome) {
  return [...document.querySelectorAll(`[data-param="${nome}"]`)];
}

function lerValor(p) {
  const cs = controles(p.nome);
  if (p.editor === "marca") return cs[0].checked ? "1" : "0";
  if (p.editor === "movimentos" || p.editor === "filiais") {
    return cs.filter((c) => c.checked).map((c) => c.value).join(",");
  }
  return cs[0].value;
}

function gravarValor(p, valor) {
  const cs = controles(p.nome);
  if (p.editor === "marca") {
    cs[0].checked = valor === "1";
  } else if (p.editor === "movimentos" || p.editor === "filiais") {
    const itens = valor.split(",").map((s) => s.trim());
    for (const c of cs) c.checked = itens.includes(c.value);
  } else {
    cs[0].value = valor;
  }
}

function habilitar(p, ligado) {
  for (const c of controles(p.nome)) c.disabled = !ligado;
  $("campo-" + p.nome).classList.toggle("desabilitado", !ligado);
}

function valores() {
  const v = {};
  for (const p of painel.parametros) v[p.nome] = lerValor(p);
  return v;
}

function habilitados() {
  const h = {};
  for (const p of painel.parametros) h[p.nome] = !controles(p.nome).some((c) => c.disabled);
  return h;
}

// The report class answers a change with the panel's whole state.
async function reagir(nome) {
  try {
    const r = await api("POST", "/api/reacao", { parametro: nome, valores: valores(), habilitados: habilitados() });
    for (const p of painel.parametros) {
      if (p.nome in r.valores && lerValor(p) !== r.valores[p.nome]) gravarValor(p, r.valores[p.nome]);
      if (p.nome in r.habilitados) habilitar(p, r.habilitados[p.nome]);
    }
  } catch (e) {
    mostrar("mensagem", e.message);
  }
}

function montarEmpresas() {
  const caixa = $("empresas");
  const marcadas = new Set(empresasEscolhidas().map(String));
  const primeira = caixa.children.length === 0;
  caixa.replaceChildren();
  if (painel.livro.empresas.length === 0) {
    caixa.append(elemento("span", { class: "dica", texto: "O livro ainda não tem empresas: importe arquivos EFD." }));
    return;
  }
  for (const e of painel.livro.empresas) {
    const marcada = primeira || marcadas.has(String(e.codigo)) || !caixa.dataset.vistas?.includes(`,${e.codigo},`);
    caixa.append(elemento("label", {},
      elemento("input", { type: "checkbox", name: "empresa", value: e.codigo, checked: marcada }),
      `${e.codigo} — ${e.nome}`));
  }
  caixa.dataset.vistas = "," + painel.livro.empresas.map((e) => e.codigo).join(",") + ",";
}

function empresasEscolhidas() {
  return [...document.querySelectorAll('input[name="empresa"]:checked')].map((c) => Number(c.value));
}

async function carregarPainel() {
  const anterior = painel ? valores() : null;
  painel = await api("GET", "/api/painel");
  const livro = painel.livro;
  $("livro").textContent = `Livro ${livro.arquivo}` +
    (livro.dataInicial ? ` · lançamentos de ${livro.dataInicial} a ${livro.dataFinal}` : " · sem lançamentos");
  montarEmpresas();
  const campos = $("campos");
  campos.replaceChildren(...painel.parametros.map(editor));
  for (const p of painel.parametros) {
    let v = anterior ? anterior[p.nome] : p.padrao;
    if (p.nome === "pDataInicial" && !v) v = livro.dataInicial;
    if (p.nome === "pDataFinal" && !v) v = livro.dataFinal;
    gravarValor(p, v || "");
  }
  await reagir("pModelo");
}

// ---- printing ---------------------------------------------------------------------------

const esperar = (ms) => new Promise((r) => setTimeout(r, ms));

function andamento(t, barra, etapa) {
  if (t.estado === "fila") {
    $(etapa).textContent = `Na fila: ${t.posicao}º lugar, aguardando o livro.`;
    $(barra).removeAttribute("value");
  } else {
    let partes = "";
    if (t.total > 0) {
      partes = t.tipo === "impressao" ? `: empresa ${numero(t.feito + 1)} de ${numero(t.total)}`
        : ` — ${Math.floor((100 * t.feito) / t.total)}%`;
    }
    $(etapa).textContent = (t.etapa || "Executando") + partes + (t.total > 0 ? "" : "…");
    if (t.total > 0) {
      $(barra).max = t.total;
      $(barra).value = t.feito;
    } else {
      $(barra).removeAttribute("value");
    }
  }
}

async function acompanhar(id, barra, etapa) {
  for (;;) {
    const t = await api("GET", `/api/tarefas/${id}`);
    andamento(t, barra, etapa);
    if (t.estado !== "fila" && t.estado !== "executando") return t;
    await esperar(250);
  }
}

async function imprimir(evento) {
  evento.preventDefault();
  await executar("/api/execucoes", { parametros: valores(), empresas: empresasEscolhidas() });
}

// The check of the book against its EFD assessment: a run of its own, shown as a print is.
async function conferir() {
  await executar("/api/conferencias", { empresas: empresasEscolhidas() });
}

async function executar(caminho, corpo) {
  mostrar("mensagem", "");
  $("imprimir").disabled = true;
  $("conferir").disabled = true;
  // What is shown belongs to the previous run until this one ends well.
  if (!$("barra-resultado").hidden) {
    $("resultado").classList.add("anterior");
    $("titulo-resultado").textContent = $("titulo-resultado").textContent.replace(/( \(anterior\))?$/, " (anterior)");
  }
  try {
    const t = await api("POST", caminho, corpo);
    tarefaAtual = t.id;
    $("cancelar").disabled = false;
    $("andamento").hidden = false;
    atualizarFila();
    const fim = await acompanhar(t.id, "barra", "etapa");
    if (fim.estado === "concluida") {
      await mostrarResultado(fim);
      if (fim.avisos.length) mostrar("mensagem", fim.avisos.join(" "), "aviso");
    } else if (fim.estado === "cancelada") {
      mostrar("mensagem", fim.mensagem, "aviso");
    } else {
      mostrar("mensagem", fim.mensagem);
    }
  } catch (e) {
    mostrar("mensagem", e.message);
  } finally {
    tarefaAtual = null;
    $("imprimir").disabled = false;
    $("conferir").disabled = false;
    $("cancelar").disabled = true;
    $("andamento").hidden = true;
    atualizarFila();
  }
}

async function cancelar() {
  if (tarefaAtual === null) return;
  try {
    await api("POST", `/api/tarefas/${tarefaAtual}/cancelar`);
  } catch (e) {
    mostrar("mensagem", e.message);
  }
}

const rotulosFormato = {
  pdf: "PDF", xlsx: "Planilha (XLSX)", csv: "CSV", "csv-dados": "CSV dos dados", log: "Log de seções", html: "HTML",
};
const extensoes = { "csv-dados": "-dados.csv" };

async function mostrarResultado(t) {
  const html = await api("GET", `/api/tarefas/${t.id}/resultado.html`);
  const doc = new DOMParser().parseFromString(html, "text/html");
  // The report keeps its own styles: it lives in a shadow root of its own.
  if (!relatorioRaiz) {
    $("relatorio").replaceChildren();
    relatorioRaiz = $("relatorio").attachShadow({ mode: "open" });
  }
  const estilos = [...doc.querySelectorAll("style")].map((s) => s.cloneNode(true));
  for (const s of estilos) s.remove();
  relatorioRaiz.replaceChildren(...estilos, ...[...doc.body.childNodes].map((n) => document.importNode(n, true)));
  const conferencia = t.tipo === "conferencia";
  $("titulo-resultado").textContent = `${conferencia ? "Conferência" : "Impressão"} nº ${t.id}`;
  $("resultado").classList.remove("anterior");
  const downloads = $("downloads");
  downloads.replaceChildren(elemento("span", { class: "rotulo", texto: "Baixar:" }));
  for (const f of t.formatos) {
    if (f === "html") continue;
    const rotulo = rotulosFormato[f] || f.toUpperCase();
    downloads.append(elemento("a", {
      href: `/api/tarefas/${t.id}/resultado.${f}?token=${encodeURIComponent(token)}&baixar=1`,
      download: `${conferencia ? "conferencia" : "impostos-por-estado"}-${t.id}${extensoes[f] || "." + f}`,
      "aria-label": "Baixar " + rotulo,
      texto: rotulo,
    }));
  }
  $("barra-resultado").hidden = false;
}

// ---- queue ------------------------------------------------------------------------------

const nomesEstado = { fila: "na fila", executando: "em execução" };

async function atualizarFila() {
  try {
    const { tarefas } = await api("GET", "/api/fila");
    const ativas = tarefas.filter((t) => t.estado === "fila" || t.estado === "executando");
    const lista = $("fila");
    lista.replaceChildren();
    if (ativas.length === 0) {
      lista.append(elemento("li", { class: "vazio", texto: "Nenhuma tarefa em andamento." }));
    }
    for (const t of ativas) {
      const tipo = t.tipo === "impressao" ? "Impressão"
        : t.tipo === "conferencia" ? "Conferência" : `Importação de ${t.arquivos.length} arquivo(s)`;
      const onde = t.estado === "fila" ? `${nomesEstado.fila} (${t.posicao}º)` : nomesEstado.executando;
      const eu = t.id === tarefaAtual ? " — esta página" : "";
      lista.append(elemento("li", { texto: `Nº ${t.id} · ${tipo} · ${onde}${eu}` }));
    }
  } catch (e) {
    // the next refresh tries again; the panel's own calls show the message
  }
}

// ---- import -----------------------------------------------------------------------------

function enviar(arquivos) {
  return new Promise((resolver, rejeitar) => {
    const dados = new FormData();
    for (const a of arquivos) dados.append("arquivos", a, a.name);
    const xhr = new XMLHttpRequest();
    xhr.open("POST", "/api/importacoes");
    xhr.setRequestHeader("X-Zfis-Token", token);
    xhr.responseType = "json";
    xhr.upload.onprogress = (e) => {
      if (e.lengthComputable) {
        $("barra-importacao").max = e.total;
        $("barra-importacao").value = e.loaded;
        $("etapa-importacao").textContent = `Enviando ${Math.round((100 * e.loaded) / e.total)}%`;
      }
    };
    xhr.onload = () => {
      if (xhr.status === 202) resolver(xhr.response);
      else rejeitar(new ErroServidor((xhr.response && xhr.response.erro) || `Erro ${xhr.status} no envio.`));
    };
    xhr.onerror = () => rejeitar(new ErroServidor("O envio falhou: o painel não respondeu."));
    xhr.send(dados);
  });
}

// One entry per file: the sidebar is narrow for a table.
function listaResumo(resumos) {
  const lista = elemento("ul", { class: "resumos" });
  for (const r of resumos) {
    const ignorados = Object.entries(r.ignorados).map(([k, n]) => `${k} ${numero(n)}`).join(", ");
    const partes = [
      `${r.dataInicial} a ${r.dataFinal}`,
      `empresa ${r.empresa}${r.empresaNova ? " (nova)" : ""}, filial ${r.filial}${r.filialNova ? " (nova)" : ""}`,
      `${numero(r.documentos)} documentos (${numero(r.cancelados)} sem valores)`,
      `${numero(r.impostos)} linhas de imposto`,
      `${numero(r.participantes)} participantes (${numero(r.pessoasNovas)} pessoas novas)`,
    ];
    if (r.substituidos) partes.push(`${numero(r.substituidos)} lançamentos anteriores substituídos`);
    lista.append(elemento("li", { title: ignorados ? "Registros ignorados: " + ignorados : undefined },
      elemento("strong", { texto: r.arquivo }), elemento("span", { texto: partes.join(" · ") })));
  }
  return lista;
}

async function importar(evento) {
  evento.preventDefault();
  const arquivos = [...$("arquivos-efd").files];
  mostrar("mensagem-importacao", "");
  $("resumo-importacao").replaceChildren();
  if (arquivos.length === 0) {
    mostrar("mensagem-importacao", "Escolha um ou mais arquivos EFD ICMS/IPI.");
    return;
  }
  const total = arquivos.reduce((s, a) => s + a.size, 0);
  if (painel && total > painel.limiteEnvio) {
    mostrar("mensagem-importacao",
      `Os arquivos somam ${numero(Math.ceil(total / 1048576))} MB; o limite por envio é de ` +
      `${numero(painel.limiteEnvio / 1048576)} MB. Envie menos arquivos de cada vez.`);
    return;
  }
  $("enviar").disabled = true;
  $("andamento-importacao").hidden = false;
  try {
    const t = await enviar(arquivos);
    atualizarFila();
    const fim = await acompanhar(t.id, "barra-importacao", "etapa-importacao");
    if (fim.resumo.length) $("resumo-importacao").append(listaResumo(fim.resumo));
    if (fim.estado === "concluida") {
      mostrar("mensagem-importacao", `${fim.resumo.length} arquivo(s) importado(s).`, "ok");
    } else {
      mostrar("mensagem-importacao", fim.mensagem);
    }
    if (fim.resumo.length) await carregarPainel();
  } catch (e) {
    mostrar("mensagem-importacao", e.message);
  } finally {
    $("enviar").disabled = false;
    $("andamento-importacao").hidden = true;
    $("arquivos-efd").value = "";
    $("nomes-efd").textContent = "Nenhum arquivo escolhido.";
    atualizarFila();
  }
}

// ---- start ------------------------------------------------------------------------------

async function iniciar() {
  $("painel").addEventListener("submit", imprimir);
  $("cancelar").addEventListener("click", cancelar);
  $("conferir").addEventListener("click", conferir);
  $("importar").addEventListener("submit", importar);
  $("arquivos-efd").addEventListener("change", () => {
    const nomes = [...$("arquivos-efd").files].map((a) => a.name);
    $("nomes-efd").textContent = nomes.length ? nomes.join(", ") : "Nenhum arquivo escolhido.";
  });
  $("campos").addEventListener("change", (e) => {
    const nome = e.target.dataset && e.target.dataset.param;
    if (nome) reagir(nome);
  });
  try {
    await carregarPainel();
  } catch (e) {
    mostrar("mensagem", e.message);
  }
  atualizarFila();
  setInterval(atualizarFila, 1500);
}

iniciar();
