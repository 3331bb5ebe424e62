/*
 * Builds the XML text of test invoices and of their events by joining strings, so a test alters a
 * few fields of a complete default and gets a whole document. Xml() goes from identification
 * through issuer, recipient, items and totals to the protocol, and most optional elements vanish
 * when their field is empty. Nothing is escaped or calculated, and vNF is a fixed 0.00, so the
 * caller keeps the amounts consistent.
 */
#pragma once
// A small NF-e 4.00 written by the tests: an issuer, an optional recipient and the items
// they give, with just the elements the reader uses.

#include <string>
#include <vector>

namespace zfis::test {

// Arguments go by position, so a short braced list makes an item: {"7101", "ICMS41", "0", "41",
// "500.00"} sets cfop, grupo, orig, cst and vProd and leaves the taxes absent.
struct ItemFixture {
  ItemFixture(std::string cfop_, std::string grupo_, std::string orig_, std::string cst_,
              std::string vProd_, std::string vDesc_ = "0.00", std::string vFrete_ = "0.00",
              std::string vBC_ = "", std::string pICMS_ = "", std::string vICMS_ = "",
              std::string vBCST_ = "", std::string vICMSST_ = "", std::string vFCPST_ = "",
              std::string vBCIPI_ = "", std::string vIPI_ = "")
      : cfop(cfop_),
        grupo(grupo_),
        orig(orig_),
        cst(cst_),
        vProd(vProd_),
        vDesc(vDesc_),
        vFrete(vFrete_),
        vBC(vBC_),
        pICMS(pICMS_),
        vICMS(vICMS_),
        vBCST(vBCST_),
        vICMSST(vICMSST_),
        vFCPST(vFCPST_),
        vBCIPI(vBCIPI_),
        vIPI(vIPI_) {}
  std::string cfop, grupo, orig, cst, vProd, vDesc, vFrete;
  std::string vBC, pICMS, vICMS;  // empty: absent
  std::string vBCST, vICMSST, vFCPST;
  // vIPI decides whether the IPI group is written; vBCIPI alone writes nothing.
  std::string vBCIPI, vIPI;
};

struct NfeFixture {
  // The issuer's CNPJ and the model are part of the key, here 11222333000181 followed by 55, so a
  // test that changes either one sets a matching key too.
  std::string chave = "35240311222333000181550010000001231000001234";
  std::string mod = "55";
  std::string tpNF = "1";
  std::string emitCnpj = "11222333000181", emitUf = "SP", emitIe = "110042490114";
  bool comDest = true;
  // destDoc is a whole element, which lets a test choose CNPJ, CPF or idEstrangeiro.
  std::string destDoc = "<CNPJ>44555666000199</CNPJ>", destUf = "MG", destPais = "1058";
  std::string indIEDest = "1", destIe = "0012345670011";
  // 23:30 at -03:00 is already 1 April in UTC, so a reader that converted the time would miss the
  // expected date of 31 March.
  std::string dhEmi = "2024-03-31T23:30:00-03:00", dhSaiEnt;
  std::string cStat = "100";  // empty: a bare NFe
  std::vector<ItemFixture> itens;

  std::string Xml() const {
    std::string x;
    auto tag = [&](const std::string& n, const std::string& v) {
      if (!v.empty()) x += "<" + n + ">" + v + "</" + n + ">";
    };
    const bool proc = !cStat.empty();
    if (proc) x += "<nfeProc xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\">";
    x += "<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infNFe versao=\"4.00\" Id=\"NFe" +
         chave + "\"><ide>";
    tag("mod", mod);
    tag("serie", "1");
    tag("nNF", "123");
    tag("dhEmi", dhEmi);
    tag("dhSaiEnt", dhSaiEnt);
    tag("tpNF", tpNF);
    x += "</ide><emit>";
    tag("CNPJ", emitCnpj);
    tag("xNome", "Emitente Teste");
    x += "<enderEmit><cMun>3550308</cMun><UF>" + emitUf + "</UF><cPais>1058</cPais></enderEmit>";
    tag("IE", emitIe);
    tag("CRT", "3");
    x += "</emit>";
    if (comDest) {
      x += "<dest>" + destDoc +
           "<xNome>Destinatário &amp; Cia</xNome><enderDest><cMun>3106200</cMun><UF>" + destUf +
           "</UF><cPais>" + destPais + "</cPais></enderDest>";
      tag("indIEDest", indIEDest);
      tag("IE", destIe);
      x += "</dest>";
    }
    int n = 0;
    for (const ItemFixture& i : itens) {
      x += "<det nItem=\"" + std::to_string(++n) + "\"><prod>";
      tag("CFOP", i.cfop);
      tag("vProd", i.vProd);
      // The default is recognised by its exact text: "0.00" drops the element, while "0.0" would
      // be written.
      tag("vFrete", i.vFrete == "0.00" ? "" : i.vFrete);
      tag("vDesc", i.vDesc == "0.00" ? "" : i.vDesc);
      x += "</prod><imposto><ICMS><" + i.grupo + ">";
      tag("orig", i.orig);
      // Groups whose name starts with ICMSSN carry their code in CSOSN, the others in CST.
      tag(i.grupo.rfind("ICMSSN", 0) == 0 ? "CSOSN" : "CST", i.cst);
      tag("vBC", i.vBC);
      tag("pICMS", i.pICMS);
      tag("vICMS", i.vICMS);
      tag("vBCST", i.vBCST);
      tag("vICMSST", i.vICMSST);
      tag("vFCPST", i.vFCPST);
      x += "</" + i.grupo + "></ICMS>";
      if (!i.vIPI.empty()) {
        x += "<IPI><cEnq>999</cEnq><IPITrib><CST>50</CST>";
        tag("vBC", i.vBCIPI);
        tag("vIPI", i.vIPI);
        x += "</IPITrib></IPI>";
      }
      x += "</imposto></det>";
    }
    x += "<total><ICMSTot><vNF>0.00</vNF></ICMSTot></total></infNFe></NFe>";
    if (proc) {
      x += "<protNFe versao=\"4.00\"><infProt><chNFe>" + chave + "</chNFe><cStat>" + cStat +
           "</cStat></infProt></protNFe></nfeProc>";
    }
    return x;
  }
};

// A registered cancellation event of `chave`.
inline std::string EventoCancelamento(const std::string& chave, const std::string& cStat = "135",
                                      const std::string& tpEvento = "110111") {
  // The defaults make an event that cancels. Status "573" or type "110110" gives one that the
  // importer only lists as ignored; the status goes into retEvento alone.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><procEventoNFe "
         "xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"1.00\"><evento versao=\"1.00\">"
         "<infEvento Id=\"ID" +
         tpEvento + chave + "01\"><cOrgao>35</cOrgao><chNFe>" + chave + "</chNFe><tpEvento>" +
         tpEvento +
         "</tpEvento><nSeqEvento>1</nSeqEvento><detEvento versao=\"1.00\"><descEvento>"
         "Cancelamento</descEvento><nProt>135240000000001</nProt><xJust>Erro na emissão do "
         "documento</xJust></detEvento></infEvento></evento><retEvento versao=\"1.00\">"
         "<infEvento><cStat>" +
         cStat + "</cStat><chNFe>" + chave + "</chNFe></infEvento></retEvento></procEventoNFe>";
}

}  // namespace zfis::test
