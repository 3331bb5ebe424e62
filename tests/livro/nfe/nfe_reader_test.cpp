#include "livro/nfe/nfe_reader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/livro/nfe/nfe_fixture.h"
#include "tests/support/livro_teste.h"

namespace zfis::test {
namespace {

using namespace zfis::test;  // the tax book's test helpers

TEST(NfeDecimalTest, ReadsDecimalTextExactlyOrRefusesIt) {
  struct Caso {
    const char* texto;
    int casas;
    long long valor;  // -1: refused
  };
  const Caso casos[] = {
      {"39021.85", 2, 3902185},
      {"0.5", 2, 50},
      {"10", 2, 1000},
      {" 7.10 ", 2, 710},
      {"1.230", 2, 123},  // trailing zeros beyond the field's decimals
      {"18.0000", 4, 180000},
      {"4.6500", 4, 46500},
      {"1234567890123.45", 2, 123456789012345},   // 15 digits: the largest NF-e amount
      {"0000000000000001.00", 2, 100},            // leading zeros are not significant
      {"12345678901234.56", 2, -1},               // 16 significant digits
      {"100000000000000000000000000000", 2, -1},  // 30 digits
      {"1.234", 2, -1},                           // a third decimal
      {"1,50", 2, -1},
      {"1e5", 2, -1},
      {"-1.00", 2, -1},
      {"", 2, -1},
      {".", 2, -1},
      {"1.", 2, -1},
      {"0x10", 2, -1},
  };
  for (const Caso& c : casos) {
    if (c.valor < 0) {
      try {
        LerDecimalNfe(c.texto, c.casas, "Arquivo 'x.xml', elemento det[1]/prod/vProd");
        ADD_FAILURE() << "aceitou '" << c.texto << "'";
      } catch (const Exception& e) {
        EXPECT_NE(std::string(e.what()).find("det[1]/prod/vProd"), std::string::npos) << e.what();
      }
    } else {
      EXPECT_EQ(LerDecimalNfe(c.texto, c.casas, "x"), c.valor) << c.texto;
    }
  }
}

TEST(NfeReaderTest, SumsItemsIntoAnalyticalRowsByCodeCfopAndRate) {
  NfeFixture f;
  f.itens = {
      // same CST, CFOP and rate: one row
      {"5102", "ICMS00", "0", "00", "100.10", "0.00", "0.00", "100.10", "18.0000", "18.02"},
      {"5102", "ICMS00", "0", "00", "50.05", "5.00", "1.00", "46.05", "18.0000", "8.29"},
      // another rate
      {"5102", "ICMS00", "0", "00", "10.00", "0.00", "0.00", "10.00", "12.0000", "1.20"},
      // ST with FCP-ST and IPI
      {"5401", "ICMS10", "0", "10", "200.00", "0.00", "0.00", "200.00", "18.0000", "36.00",
       "280.00", "14.40", "2.80", "200.00", "20.00"},
      // simplified regime: no base nor rate of its own
      {"5102", "ICMSSN102", "0", "102", "30.00"},
  };
  NfeXml x = LerXmlNfe(f.Xml(), "f.xml");
  ASSERT_EQ(x.tipo, NfeXml::Tipo::Documento);
  const NfeDocumento& d = x.documento;
  EXPECT_EQ(d.chave, f.chave);
  EXPECT_EQ(d.modelo, 55);
  EXPECT_EQ(d.numero, 123);
  EXPECT_EQ(d.dataEmissao, "2024-03-31");  // the document's own offset, not UTC
  EXPECT_EQ(d.itens, 5);
  ASSERT_EQ(d.analiticos.size(), 4u);
  const NfeAnalitico& a = d.analiticos[0];
  EXPECT_EQ(a.cst, "000");
  EXPECT_EQ(a.aliq, 180000);
  EXPECT_EQ(a.itens, 2);
  EXPECT_EQ(a.vc, 10010 + 5005 - 500 + 100);  // vProd - vDesc + vFrete
  EXPECT_EQ(a.bc, 10010 + 4605);
  EXPECT_EQ(a.icms, 1802 + 829);
  EXPECT_EQ(d.analiticos[1].aliq, 120000);
  const NfeAnalitico& st = d.analiticos[2];
  EXPECT_EQ(st.cst, "010");
  EXPECT_EQ(st.vc, 20000 + 1440 + 280 + 2000);  // + vICMSST + vFCPST + vIPI
  EXPECT_EQ(st.bcSt, 28000);
  EXPECT_EQ(st.icmsSt, 1440);
  EXPECT_EQ(st.fcpSt, 280);
  EXPECT_EQ(st.bcIpi, 20000);
  EXPECT_EQ(st.ipi, 2000);
  const NfeAnalitico& sn = d.analiticos[3];
  EXPECT_EQ(sn.cst, "0102");
  EXPECT_TRUE(sn.csosn);
  EXPECT_EQ(sn.aliq, 0);
  EXPECT_EQ(sn.bc, 0);
  EXPECT_EQ(sn.vc, 3000);
}

TEST(NfeReaderTest, EventsAndOtherDocuments) {
  NfeXml e = LerXmlNfe(EventoCancelamento("35240311222333000181550010000001231000001234"), "e.xml");
  EXPECT_EQ(e.tipo, NfeXml::Tipo::Evento);
  EXPECT_TRUE(e.evento.Cancelamento());
  EXPECT_TRUE(e.evento.Registrado());
  EXPECT_EQ(e.evento.chave, "35240311222333000181550010000001231000001234");
  NfeXml o = LerXmlNfe("<cteProc versao=\"4.00\"><CTe/></cteProc>", "c.xml");
  EXPECT_EQ(o.tipo, NfeXml::Tipo::Outro);
  EXPECT_EQ(o.raiz, "cteProc");
}

// Each bad input is refused with the file and the element that is wrong.
TEST(NfeReaderTest, BadInputNamesFileAndElement) {
  struct Caso {
    const char* de;
    const char* para;
    const char* mensagem;
  };
  const Caso casos[] = {
      {"<vProd>100.10</vProd>", "<vProd>100,10</vProd>", "det[1]/prod/vProd: valor inválido"},
      {"<vProd>100.10</vProd>", "<vProd>1111111111111111111111111111.00</vProd>",
       "det[1]/prod/vProd: valor com mais de 15 dígitos significativos"},
      {"<vBC>100.10</vBC>", "<vBC>1e400</vBC>", "det[1]/imposto/ICMS/ICMS00/vBC"},
      {"<pICMS>18.0000</pICMS>", "<pICMS>18.00001</pICMS>", "ICMS00/pICMS"},
      {"versao=\"4.00\" Id", "versao=\"3.10\" Id", "NFe/infNFe: versão do leiaute '3.10'"},
      {"<mod>55</mod>", "<mod>57</mod>", "ide/mod: modelo '57'"},
      {"<CFOP>5102</CFOP>", "<CFOP>51X2</CFOP>", "det[1]/prod/CFOP: CFOP inválido"},
      {"<CFOP>5102</CFOP>", "", "det[1]/prod: falta o elemento CFOP"},
      {"<dhEmi>2024-03-31T23:30:00-03:00</dhEmi>", "<dhEmi>2024-02-30T10:00:00-03:00</dhEmi>",
       "ide/dhEmi: data inválida"},
      {"<tpNF>1</tpNF>", "<tpNF>2</tpNF>", "ide/tpNF"},
      {"</infNFe>", "", "XML malformado"},
  };
  NfeFixture f;
  f.itens = {{"5102", "ICMS00", "0", "00", "100.10", "0.00", "0.00", "100.10", "18.0000", "18.02"}};
  const std::string base = f.Xml();
  for (const Caso& c : casos) {
    std::string xml = base;
    const size_t p = xml.find(c.de);
    ASSERT_NE(p, std::string::npos) << c.de;
    xml.replace(p, std::string(c.de).size(), c.para);
    try {
      LerXmlNfe(xml, "ruim.xml");
      ADD_FAILURE() << "aceitou " << c.para;
    } catch (const Exception& e) {
      const std::string m = e.what();
      EXPECT_NE(m.find("'ruim.xml'"), std::string::npos) << m;
      EXPECT_NE(m.find(c.mensagem), std::string::npos) << m;
    }
  }
  // A bare document has no protocol to take the key from.
  NfeFixture nua = f;
  nua.cStat.clear();
  std::string xml = nua.Xml();
  xml.erase(xml.find(" Id=\""), 53);
  EXPECT_THROW(
      {
        try {
          LerXmlNfe(xml, "nua.xml");
        } catch (const Exception& e) {
          EXPECT_NE(std::string(e.what()).find("falta a chave de acesso"), std::string::npos);
          throw;
        }
      },
      Exception);
}

// The XML's DOCTYPE is refused, so an external entity is never read: the message says
// why, and nothing of the entity's target reaches it.
TEST(NfeReaderTest, ExternalEntityIsNeverRead) {
  PastaTemporaria pasta;
  const std::string segredo = pasta.Arquivo("segredo.txt");
  std::ofstream(segredo) << "SEGREDO-4711";
  NfeFixture f;
  f.itens = {{"5102", "ICMS00", "0", "00", "100.10", "0.00", "0.00", "100.10", "18.0000", "18.02"}};
  for (const std::string& alvo : {"file://" + segredo, segredo}) {
    std::string xml = f.Xml();
    xml.insert(xml.find("<nfeProc"),
               "<!DOCTYPE nfeProc [<!ENTITY segredo SYSTEM \"" + alvo + "\">]>\n");
    xml.replace(xml.find("Emitente Teste"), 14, "&segredo;");
    try {
      LerXmlNfe(xml, "xxe.xml");
      ADD_FAILURE() << "aceitou a entidade externa";
    } catch (const Exception& e) {
      EXPECT_NE(std::string(e.what()).find("DOCTYPE"), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()).find("SEGREDO"), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace zfis::test
