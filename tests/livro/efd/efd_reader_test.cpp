/*
 * Checks how an EFD book is turned into an EfdFile and which broken books are refused. The usual
 * path starts from LivroBase, a small valid book held as a vector of lines, changes or inserts a
 * line, lets FecharEfd redo the closing records where the counts moved, writes the result with
 * Gravar and passes the path to LerEfd. Good books are compared field by field, bad ones by the
 * text of the Exception, whose line number is the vector index plus one. A sample book on disk
 * adds counts at full size, and the last test hands lines straight to EfdParser.
 */
#include "livro/efd/efd_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/livro/efd/efd_fechamento.h"

namespace zfis {
namespace {

using test::FecharEfd;

namespace fs = std::filesystem;

const std::string kAmostra = "/work/shared/efd-samples/efd-icms-ipi-mg-2020-09.txt";

// A small book touching every record the reader takes, in ISO-8859-1.
std::vector<std::string> LivroBase() {
  return FecharEfd({
      "|0000|014|0|01092020|30092020|Empresa Teste Ltda|11222333000181||MG|0012345678901|"
      "3106200|||A|0|",
      "|0001|0|",
      "|0005|Padaria S\xE3o Jo\xE3o|30110000|Rua A|1||Centro|3133334444|||",
      "|0150|P1|Fornecedor Paulista|1058|11111111000191||123456|3550308||Rua B|2||Centro|",
      "|0150|P2|Cliente Exterior|249|||||Main St|3||Downtown|",
      "|0150|P3|Produtor Rural Jos\xE9|01058||12345678909|0011|3106200||Faz|0||Rural|",
      "|0150|P4|Cemig|1058|06981180000116||062322|3106200||Av|1||Centro|",
      "|0990|7|",
      "|C001|0|",
      "|C100|0|1|P1|55|00|1|123|35200811111111000191550010000001231000001234|15092020|"
      "16092020|1500,75|0|0||1500,75|0|0|0|0|1000|180|0|0|0|0|0|0|0|",
      "|C170|1|X|...|",
      "|C190|000|2102|18|1000|1000|180|0|0|0|0||",
      "|C190|0102|2102|0|500,75|0|0|0|0|0|0||",
      "|C100|1|0||65|02|3|124|31200911222333000181650030000001241000001235|||||||||||||||"
      "||||||",
      "|C400|2D|ECF-IF|BE0123456789|1|",
      "|C405|20092020|10|345|5000|123456,78|880,5|",
      "|C490|060|5405|0|880,5|0|0||",
      "|C500|0|1|P4|06|00|U1||01|987654|14092020|15092020|2863,82|0|2836,23|27,59|27,59|0|"
      "2836,23|709,06|0|0||0|0|1|05||||1|||",
      "|C590|000|1253|25|2863,82|2836,23|709,06|0|0|27,59||",
      "|C990|12|",
      "|D001|0|",
      "|D100|0|1|P1|57|00|1||777|35200911111111000191570010000007771000007777|10092020|"
      "11092020|0||450|0|1|450|450|54|0|||3550308|3106200|",
      "|D190|020|2353|12|450|450|54|0||",
      "|D500|1|0|P2|22|00|1||888|12092020|12092020|99,9|0|99,9|0|0|0|0|0||0|0||1|",
      "|D590|090|7301|0|99,9|0|0|10|1,2|0||",
      "|D990|6|",
  });
}

// Gives each test a temporary directory of its own, deleted with all its books when the test ends,
// so a path from Gravar is good only inside the test that asked for it.
class EfdReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With the test's name in the directory, livro0.txt of one test cannot overwrite livro0.txt of
    // another that runs beside it.
    dir_ = fs::temp_directory_path() /
           ("efd_reader_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // `fim` is written after every line, the last one included, and `depois` follows as raw bytes,
  // which lets a test put a signature behind the 9999 record.
  std::string Gravar(const std::vector<std::string>& linhas, const std::string& fim = "\n",
                     const std::string& depois = "") {
    // The counter moves on with each call, so a test that needs several books at once, such as the
    // one on line ends, keeps them apart as livro0, livro1 and livro2.
    const std::string path = (dir_ / ("livro" + std::to_string(n_++) + ".txt")).string();
    // Binary mode keeps the bytes as given. Text mode on Windows would turn \n into \r\n and the
    // tests on line ends would no longer test what they say.
    std::ofstream out(path, std::ios::binary);
    for (const std::string& l : linhas) out << l << fim;
    out << depois;
    return path;
  }

  // Replaces the first line that begins with `prefixo`.
  static std::vector<std::string> Trocar(std::vector<std::string> linhas,
                                         const std::string& prefixo, const std::string& nova) {
    // `linhas` came by value, so the caller's book stays as it was. Swapping one line for another
    // of the same record kind leaves every block and file count true, which is why such a book can
    // be read without going through FecharEfd again.
    for (std::string& l : linhas) {
      if (l.rfind(prefixo, 0) == 0) {
        l = nova;
        return linhas;
      }
    }
    // A prefix that matches nothing would hand back an unchanged book and the test would check the
    // wrong thing. ADD_FAILURE is used because the fatal ASSERT macros cannot stand in a function
    // that returns a value.
    ADD_FAILURE() << "no line " << prefixo;
    return linhas;
  }

  fs::path dir_;
  int n_ = 0;
};

// The counts cover both sides of the reader: records it takes into the EfdFile, asked through
// Contar, and records it only tallies in `ignorados`. A kind that is read must not appear in the
// tally, which is what the zero counts for E110 and C100 check.
TEST_F(EfdReaderTest, RealSampleParsesWithItsCounts) {
  std::vector<std::pair<long, long>> progresso;
  const EfdFile f =
      LerEfd(kAmostra, [&](long feito, long total) { progresso.emplace_back(feito, total); });
  EXPECT_EQ(f.Contar("0150"), 41);
  EXPECT_EQ(f.Contar("C100"), 4536);
  EXPECT_EQ(f.Contar("C190"), 4627);
  EXPECT_EQ(f.Contar("C500"), 1);
  EXPECT_EQ(f.Contar("C590"), 1);
  EXPECT_EQ(f.ignorados.at("C170"), 229);
  ASSERT_EQ(f.apuracoes.size(), 1u);
  // EXPECT_EQ on doubles asks for the very value the compiler gives the literal, so an amount has
  // to be converted straight from its decimal text. A result off by the last bit would fail here.
  EXPECT_EQ(f.apuracoes[0].vlTotDebitos, 135.99);
  EXPECT_EQ(f.apuracoes[0].vlTotCreditos, 709.06);
  EXPECT_EQ(f.apuracoes[0].vlIcmsRecolher, 135.99);
  ASSERT_EQ(f.apuracoes[0].ajustes.size(), 1u);
  EXPECT_EQ(f.apuracoes[0].ajustes[0].codigo, "MG019999");
  EXPECT_EQ(f.apuracoes[0].ajustes[0].valor, 709.06);
  EXPECT_TRUE(f.apuracoesSt.empty());
  ASSERT_EQ(f.apuracoesDifal.size(), 1u);
  EXPECT_EQ(f.apuracoesDifal[0].uf, "MG");
  EXPECT_TRUE(f.apuracoesDifal[0].temE310);
  EXPECT_EQ(f.ignorados.count("E110"), 0u);
  EXPECT_EQ(f.ignorados.at("E116"), 2);
  EXPECT_EQ(f.ignorados.count("C100"), 0u);
  EXPECT_EQ(f.linhas, 10170);
  EXPECT_EQ(f.qtdLin, 10170);

  const EfdAbertura& a = f.abertura;
  EXPECT_EQ(a.codVer, "014");
  EXPECT_EQ(a.versao, 14);
  EXPECT_EQ(a.dtIni, EncodeDate(2020, 9, 1));
  EXPECT_EQ(a.dtFin, EncodeDate(2020, 9, 30));
  EXPECT_EQ(a.cnpj, "20999111000139");
  EXPECT_EQ(a.uf, "MG");
  EXPECT_EQ(a.ie, "2970899900091");
  EXPECT_EQ(a.codMun, "3129707");
  EXPECT_EQ(a.fantasia, "Posto Santo Ant\xC3\xB4nio");  // UTF-8 now

  // The three states add up to 28 + 12 + 1 = 41, the number of 0150 records above, so no
  // participant is left with an empty or unexpected state.
  std::map<std::string, int> porUf;
  for (const EfdParticipante& p : f.participantes) ++porUf[p.uf];
  EXPECT_EQ(porUf, (std::map<std::string, int>{{"MG", 28}, {"SP", 12}, {"RJ", 1}}));

  const EfdDocumento& d = f.documentos.front();
  EXPECT_EQ(d.registro, "C100");
  EXPECT_EQ(d.linha, 128);
  EXPECT_EQ(d.indOper, 0);
  EXPECT_EQ(d.codPart, "ID43203IE1");
  EXPECT_EQ(d.codMod, "55");
  EXPECT_EQ(d.numDoc, "1030599");
  EXPECT_EQ(d.chave, "35200834274233029500550000010305991361871972");
  EXPECT_EQ(d.dtDoc, EncodeDate(2020, 8, 31));
  EXPECT_EQ(d.dtES, EncodeDate(2020, 9, 1));
  EXPECT_EQ(d.vlDoc, 16594.5);
  ASSERT_EQ(d.analiticos.size(), 1u);
  EXPECT_EQ(d.analiticos[0].cstIcms, "060");
  EXPECT_EQ(d.analiticos[0].cfop, "2652");
  EXPECT_EQ(d.analiticos[0].vlOpr, 16594.5);
  EXPECT_EQ(d.analiticos[0].vlRedBc, 16594.5);  // the file's own quirk, kept as given

  int cancelados = 0, saidas = 0;
  for (const EfdDocumento& doc : f.documentos) {
    // Both sums add booleans, 1 for a hit and 0 otherwise. The test on `registro` in the second
    // keeps other kinds of document out of the count of exits.
    cancelados += doc.Cancelado();
    saidas += doc.registro == "C100" && doc.indOper == 1;
  }
  EXPECT_EQ(cancelados, 18);
  EXPECT_EQ(saidas, 4478);

  // back() on an empty vector is undefined, so the test has to stop here if the callback was not
  // called at all.
  ASSERT_FALSE(progresso.empty());
  const long tamanho = static_cast<long>(fs::file_size(kAmostra));
  // Progress is measured in bytes of the file. The last call has to report the full size on both
  // sides, and earlier calls may repeat a position but not go back.
  EXPECT_EQ(progresso.back(), std::make_pair(tamanho, tamanho));
  for (size_t i = 1; i < progresso.size(); ++i) {
    EXPECT_LE(progresso[i - 1].first, progresso[i].first);
  }
}

// Documents come out in file order, so indexes 0 to 5 below are C100, the cancelled C100, C405,
// C500, D100 and D500. The C400 line makes no document of its own; it only lends data to the C405
// beneath it.
TEST_F(EfdReaderTest, EveryDocumentKindWithItsAnalyticalRows) {
  const EfdFile f = LerEfd(Gravar(LivroBase()));
  EXPECT_EQ(f.abertura.fantasia, "Padaria S\xC3\xA3o Jo\xC3\xA3o");
  ASSERT_EQ(f.documentos.size(), 6u);

  const EfdParticipante* exterior = f.Participante("P2");
  ASSERT_NE(exterior, nullptr);
  // Country 249 makes P2 foreign. With a blank municipality there is nothing to derive a state
  // from, so the state is given as EX.
  EXPECT_TRUE(exterior->estrangeiro);
  EXPECT_EQ(exterior->uf, "EX");
  EXPECT_EQ(exterior->codMun, "");
  const EfdParticipante* rural = f.Participante("P3");
  ASSERT_NE(rural, nullptr);
  EXPECT_FALSE(rural->estrangeiro);  // 01058 is Brazil too
  // The 0150 record has no field for the state. It follows from the first two digits of the
  // municipality code: 3106200 begins with 31, which is MG.
  EXPECT_EQ(rural->uf, "MG");
  EXPECT_EQ(rural->nome, "Produtor Rural Jos\xC3\xA9");
  // An unknown code gives a null pointer, not an exception, so a caller must test the result
  // before using it.
  EXPECT_EQ(f.Participante("P9"), nullptr);

  const EfdDocumento& nfe = f.documentos[0];
  EXPECT_EQ(nfe.registro, "C100");
  EXPECT_EQ(nfe.vlDoc, 1500.75);
  ASSERT_EQ(nfe.analiticos.size(), 2u);
  EXPECT_EQ(nfe.analiticos[0].aliqIcms, 18);
  EXPECT_EQ(nfe.analiticos[0].vlIcms, 180);
  EXPECT_FALSE(nfe.analiticos[0].csosn);
  EXPECT_EQ(nfe.analiticos[1].cstIcms, "0102");
  EXPECT_TRUE(nfe.analiticos[1].csosn);
  EXPECT_EQ(nfe.analiticos[1].vlOpr, 500.75);

  const EfdDocumento& cancelada = f.documentos[1];
  EXPECT_TRUE(cancelada.Cancelado());
  EXPECT_EQ(cancelada.indOper, 1);
  EXPECT_EQ(cancelada.numDoc, "124");
  // Cancelled documents come with date and amounts left blank. These blanks read as 0, whereas a
  // blank CFOP in a C190 row is an error.
  EXPECT_EQ(cancelada.dtDoc, 0);
  EXPECT_EQ(cancelada.vlDoc, 0);
  EXPECT_TRUE(cancelada.analiticos.empty());

  const EfdDocumento& reducaoZ = f.documentos[2];
  EXPECT_EQ(reducaoZ.registro, "C405");
  // The C405 line has no entry or exit flag, so the reader sets 1 itself, and it carries the model
  // and the serial down from the C400 line above.
  EXPECT_EQ(reducaoZ.indOper, 1);
  EXPECT_EQ(reducaoZ.codMod, "2D");
  EXPECT_EQ(reducaoZ.ser, "BE0123456789");
  EXPECT_EQ(reducaoZ.numDoc, "345");
  EXPECT_EQ(reducaoZ.dtDoc, EncodeDate(2020, 9, 20));
  // Of the two large amounts on the C405 line, 123456,78 and 880,5, the last one becomes the value
  // of the document.
  EXPECT_EQ(reducaoZ.vlDoc, 880.5);
  ASSERT_EQ(reducaoZ.analiticos.size(), 1u);
  EXPECT_EQ(reducaoZ.analiticos[0].cfop, "5405");

  const EfdDocumento& energia = f.documentos[3];
  EXPECT_EQ(energia.registro, "C500");
  EXPECT_EQ(energia.numDoc, "987654");
  EXPECT_EQ(energia.dtES, EncodeDate(2020, 9, 15));
  EXPECT_EQ(energia.vlDoc, 2863.82);
  ASSERT_EQ(energia.analiticos.size(), 1u);
  // The amounts of the row fit together: 2863,82 less the base of 2836,23 leaves the 27,59 read as
  // vlRedBc.
  EXPECT_EQ(energia.analiticos[0].vlRedBc, 27.59);
  EXPECT_EQ(energia.analiticos[0].vlIcms, 709.06);

  const EfdDocumento& cte = f.documentos[4];
  EXPECT_EQ(cte.registro, "D100");
  EXPECT_EQ(cte.numDoc, "777");
  EXPECT_EQ(cte.chave, "35200911111111000191570010000007771000007777");
  EXPECT_EQ(cte.dtES, EncodeDate(2020, 9, 11));
  EXPECT_EQ(cte.vlDoc, 450);
  ASSERT_EQ(cte.analiticos.size(), 1u);
  EXPECT_EQ(cte.analiticos[0].vlIcms, 54);

  const EfdDocumento& com = f.documentos[5];
  EXPECT_EQ(com.registro, "D500");
  EXPECT_EQ(com.codPart, "P2");
  ASSERT_EQ(com.analiticos.size(), 1u);
  // The D590 row gives the values 10 and 1,2 columns of their own. The check on vlIcmsSt makes
  // sure that they do not land in the fields used by other kinds of row.
  EXPECT_EQ(com.analiticos[0].vlBcIcmsUf, 10);
  EXPECT_EQ(com.analiticos[0].vlIcmsUf, 1.2);
  EXPECT_EQ(com.analiticos[0].vlIcmsSt, 0);

  // The C170 line holds only filler and still passes: a record of an ignored kind is counted, but
  // its fields are not checked.
  EXPECT_EQ(f.ignorados.at("C170"), 1);
  EXPECT_EQ(f.ignorados.at("C001"), 1);
  EXPECT_EQ(f.ignorados.count("C400"), 0u);
}

// A code of four digits is a CSOSN. With three digits the value decides: 101, 102, 203 and 900 are
// CSOSN, while 500 exists in both tables and is read as a CST, origin 5 with taxation 00.
TEST_F(EfdReaderTest, CstAndCsosnCodes) {
  const struct {
    const char* codigo;
    bool csosn;
  } casos[] = {{"000", false}, {"060", false}, {"041", false}, {"261", false},
               {"500", false}, {"101", true},  {"102", true},  {"203", true},
               {"900", true},  {"0102", true}, {"2500", true}};
  for (const auto& c : casos) {
    const std::string linha = std::string("|C190|") + c.codigo + "|2102|18|1000|1000|180|0|0|0|0||";
    // Only the first C190 is swapped, and for another C190, so the book's counts still hold and
    // the changed row is the first one of the first document.
    const EfdFile f = LerEfd(Gravar(Trocar(LivroBase(), "|C190|000|", linha)));
    EXPECT_EQ(f.documentos[0].analiticos[0].csosn, c.csosn) << c.codigo;
  }
}

TEST_F(EfdReaderTest, LineEndsAndTheSignatureAfterTheClosingRecord) {
  // The tail holds a line that looks like a C100 and a second 9999. A reader that went on past the
  // first 9999 would fail on the short C100 or come out with a different number of lines.
  const std::string assinatura = std::string("0\x82\x06\x8a\x06\t*\x86H\x86\xf7\r\x01\x07\x02") +
                                 "\n|C100|lixo|\n\xff\xfe|9999|\n";
  // The plain \n book without a tail is the yardstick; the other two must give the same documents,
  // participants and tallies.
  const EfdFile lf = LerEfd(Gravar(LivroBase(), "\n"));
  const EfdFile crlf = LerEfd(Gravar(LivroBase(), "\r\n", assinatura));
  const EfdFile assinado = LerEfd(Gravar(LivroBase(), "\n", assinatura));
  for (const EfdFile* f : {&crlf, &assinado}) {
    EXPECT_EQ(f->documentos.size(), lf.documentos.size());
    EXPECT_EQ(f->participantes.size(), lf.participantes.size());
    EXPECT_EQ(f->ignorados, lf.ignorados);
    // Counting stops with the 9999 record, so the lines of the tail are left out.
    EXPECT_EQ(f->linhas, static_cast<int>(LivroBase().size()));
    EXPECT_EQ(f->abertura.fantasia, lf.abertura.fantasia);
    EXPECT_EQ(f->documentos[0].analiticos[0].cfop, "2102");  // no '\r' left in a field
  }
  EXPECT_EQ(crlf.documentos.back().analiticos.back().vlRedBc, 0);
}

TEST_F(EfdReaderTest, OlderLayoutWithShorterRecords) {
  // 2009 layout: D100 without the municipality fields, C500 without the electronic key.
  std::vector<std::string> l = LivroBase();
  l[0] =
      "|0000|003|0|01052009|31052009|Empresa Antiga|11222333000181||SP|123456789012|3550308|||"
      "B|1|";
  l = Trocar(l, "|D100|",
             "|D100|0|1|P1|08|00|1||777||10052009|11052009|0||450|0|1|450|450|54|0|||");
  l = Trocar(l, "|C500|",
             "|C500|0|1|P4|06|00|U1||01|987654|14052009|15052009|2863,82|0|2836,23|27,59|27,59|"
             "0|2836,23|709,06|0|0||0|0|1|05|");
  // The remaining documents keep their 2020 dates in a book that covers May 2009, and it still
  // reads: a date outside the period does not stop the reader.
  const EfdFile f = LerEfd(Gravar(l));
  EXPECT_EQ(f.abertura.versao, 3);
  EXPECT_EQ(f.abertura.uf, "SP");
  EXPECT_EQ(f.abertura.nome, "Empresa Antiga");
  EXPECT_EQ(f.abertura.dtIni, EncodeDate(2009, 5, 1));
  EXPECT_EQ(f.abertura.indPerfil, "B");
  EXPECT_EQ(f.abertura.indAtiv, "1");
  // Index 3 is the C500, whose line ends before the key, and index 4 is the D100, which has the
  // field but leaves it blank. For an optional field both cases read as empty text, while a
  // required one such as VL_OPR raises an error when it is absent.
  EXPECT_EQ(f.documentos[3].chave, "");
  EXPECT_EQ(f.documentos[4].chave, "");
  EXPECT_EQ(f.documentos[4].vlDoc, 450);
}

// The books with an added line are not closed again. LerEfd stops at the first fault it meets, and
// each of these faults lies ahead of the closing count that the extra line puts out.
TEST_F(EfdReaderTest, BadInputNamesFileLineAndRecord) {
  const std::vector<std::string> base = LivroBase();
  auto com = [&](const std::string& prefixo, const std::string& nova) {
    return Trocar(base, prefixo, nova);
  };
  auto inserir = [&](size_t pos, const std::string& linha) {
    std::vector<std::string> l = base;
    l.insert(l.begin() + static_cast<long>(pos), linha);
    return l;
  };
  std::vector<std::string> semFim = base;
  // Without the 9999 record the reader runs out of lines, and the error is placed on the last line
  // there is, hence size() as the expected line number.
  semFim.pop_back();
  std::vector<std::string> contribuicoes = base;
  contribuicoes[0] = "|0000|006|0|||01092020|30092020|Empresa|11222333000181|MG|3106200||00|0|";

  const struct {
    const char* caso;
    std::vector<std::string> linhas;
    int linha;
    const char* registro;
    const char* trecho;
  } casos[] = {
      {"first record not 0000",
       {base.begin() + 1, base.end()},
       1,
       "0001",
       "não é um arquivo da EFD ICMS/IPI"},
      {"another SPED book", contribuicoes, 1, "0000", "não é um arquivo da EFD ICMS/IPI"},
      {"bookkeeping book",
       com("|0000|", "|0000|LECD|01012020|31122020|Empresa|11222333000181|MG|123|3106200|||0|"), 1,
       "0000", "LECD"},
      {"number with a point", com("|C190|000|", "|C190|000|2102|18|1000.5|1000|180|0|0|0|0||"), 12,
       "C190", "valor numérico inválido no campo VL_OPR: '1000.5'"},
      {"number with letters",
       com("|C100|0|", base[9].substr(0, base[9].find("1500,75")) +
                           "15OO,75|0|0||1500,75|0|0|0|0|1000|180|0|0|0|"
                           "0|0|0|0|"),
       10, "C100", "campo VL_DOC"},
      {"impossible date", com("|C405|", "|C405|31022020|10|345|5000|123456,78|880,5|"), 16, "C405",
       "data inválida no campo DT_DOC: '31022020'"},
      {"short date", com("|D500|", "|D500|1|0|P2|22|00|1||888|1292020|12092020|99,9|0|"), 24,
       "D500", "data inválida no campo DT_DOC"},
      {"analytical row before any document",
       inserir(9, "|C190|000|2102|18|1000|1000|180|0|0|0|0||"), 10, "C190",
       "sem o registro pai C100"},
      {"analytical row under another document",
       inserir(19, "|C190|000|2102|18|1000|1000|180|0|0|0|0||"), 20, "C190",
       "sem o registro pai C100"},
      {"fiscal printer rows without the Z reduction", inserir(15, "|C490|060|5405|0|880,5|0|0||"),
       16, "C490", "sem o registro pai C405"},
      {"transport row before its document", inserir(21, "|D190|020|2353|12|450|450|54|0||"), 22,
       "D190", "sem o registro pai D100"},
      {"transport row in block C", inserir(19, "|D190|020|2353|12|450|450|54|0||"), 20, "D190",
       "dentro do bloco C, que não foi encerrado"},
      {"missing field", com("|C190|000|", "|C190|000|2102|18|"), 12, "C190",
       "campo VL_OPR ausente"},
      {"blank CFOP", com("|C190|000|", "|C190|000||18|1000|1000|180|0|0|0|0||"), 12, "C190",
       "campo CFOP vazio"},
      {"bad entry/exit flag", com("|D100|", "|D100|2|1|P1|57|00|1||777||10092020||0||450|"), 22,
       "D100", "IND_OPER"},
      {"unknown participant", com("|D500|", "|D500|1|0|P7|22|00|1||888|12092020||99,9|"), 24,
       "D500", "participante 'P7' não consta do registro 0150"},
      {"repeated participant", inserir(4, base[3]), 5, "0150", "repetido"},
      {"garbage line", inserir(20, "\x01\x02garbage"), 21, "?", "fora do formato"},
      {"truncated file", semFim, static_cast<int>(semFim.size()), "9999", "incompleto"},
      {"empty file", {}, 1, "0000", "arquivo vazio"},
  };
  for (const auto& c : casos) {
    const std::string path = Gravar(c.linhas);
    try {
      LerEfd(path);
      // ADD_FAILURE does not end the test, so one run shows every case that goes wrong, each under
      // its `caso`.
      ADD_FAILURE() << c.caso << ": no exception";
    } catch (const Exception& e) {
      const std::string m = e.Message();
      const std::string onde = "Arquivo EFD '" + path + "', linha " + std::to_string(c.linha) +
                               ", registro " + c.registro + ": ";
      // rfind with start 0 can only match at the beginning, so the message must open with the
      // exact file, line and record. The reason after that is looked for as a fragment.
      EXPECT_EQ(m.rfind(onde, 0), 0u) << c.caso << "\n  " << m;
      EXPECT_NE(m.find(c.trecho), std::string::npos) << c.caso << "\n  " << m;
    }
  }
}

// The message of what reading `linhas` raises ("" when it reads).
std::string FalhaAoLer(const std::string& path) {
  // Only Exception is caught; anything else escapes and fails the test. An empty result therefore
  // means that the book was read, and a test searching it for an error text then fails.
  try {
    LerEfd(path);
  } catch (const Exception& e) {
    return e.Message();
  }
  return "";
}

// Every summary and consolidated record with its analytical rows: the fields each layout
// puts where, read into a document of the establishment's exits.
TEST_F(EfdReaderTest, SummaryAndConsolidatedRecordsWithTheirRows) {
  // C350 names no model, so the reader has to supply the 02, and D355 takes its 2E from the D350
  // above. C700, C860 and D695 cover a range of numbers and keep the first, 1 out of 1 to 900 for
  // C700. C600, D600 and D750 have no number at all. D300 has no row lines: its own CST, CFOP and
  // rate make up its single analytical row. Columns differ too: after the tax, C690 holds the
  // reduction of 500, while C790 holds a base of 100 and then the 20 read as vlIcmsSt.
  const struct {
    std::vector<std::string> linhas;  // the document's lines
    const char* registro;
    const char* modelo;
    const char* numero;
    TDateTime data;
    double valor;  // VL_DOC, or 0 for records without one
    double vlOpr, vlBc, vlIcms, vlRedBc, vlIcmsSt, vlIcmsUf;  // of the first row
    size_t linhasAnaliticas;
  } casos[] = {
      {{"|C300|02|1||100|180|05092020|1180|0|0||", "|C320|000|5102|18|1000|1000|180|0||",
        "|C320|040|5102|0|180|0|0|0||"},
       "C300",
       "02",
       "100",
       EncodeDate(2020, 9, 5),
       1180,
       1000,
       1000,
       180,
       0,
       0,
       0,
       2},
      {{"|C350|1||5001|06092020|11222333000181|500|500|0|0|0||",
        "|C390|020|5102|18|500|400|72|100||"},
       "C350",
       "02",
       "5001",
       EncodeDate(2020, 9, 6),
       500,
       500,
       400,
       72,
       100,
       0,
       0,
       1},
      {{"|C600|06|3106200|1||1|10|0|07092020|3000|0|0|3000|0|0|0|2500|625|0|0|0|0|",
        "|C690|000|5258|25|3000|2500|625|500|0|0||"},
       "C600",
       "06",
       "",
       EncodeDate(2020, 9, 7),
       3000,
       3000,
       2500,
       625,
       500,
       0,
       0,
       1},
      {{"|C700|06|1|1|900|01092020|30092020|ARQ||", "|C790|000|5258|25|900|900|225|100|20|0||"},
       "C700",
       "06",
       "1",
       EncodeDate(2020, 9, 1),
       0,
       900,
       900,
       225,
       0,
       20,
       0,
       1},
      {{"|C800|59|00|777|08092020|250|0|0|11222333000181|900001|"
        "31200911222333000181590009000017771000007770|0|250|0|45|0|0|",
        "|C850|000|5102|18|250|250|45||"},
       "C800",
       "59",
       "777",
       EncodeDate(2020, 9, 8),
       250,
       250,
       250,
       45,
       0,
       0,
       0,
       1},
      {{"|C860|59|900002|09092020|1|99|", "|C890|000|5102|18|1234,5|1234,5|222,21||"},
       "C860",
       "59",
       "1",
       EncodeDate(2020, 9, 9),
       0,
       1234.5,
       1234.5,
       222.21,
       0,
       0,
       0,
       1},
      {{"|D300|13|1||10|20|000|5357|12|10092020|700|0|700|0|0|700|84|0|||"},
       "D300",
       "13",
       "10",
       EncodeDate(2020, 9, 10),
       700,
       700,
       700,
       84,
       0,
       0,
       0,
       1},
      {{"|D350|2E|ECF|FAB123|1|", "|D355|11092020|1|55|900|1000|400|",
        "|D390|000|5357|12|400|0|0|0|400|48|0||"},
       "D355",
       "2E",
       "55",
       EncodeDate(2020, 9, 11),
       400,
       400,
       400,
       48,
       0,
       0,
       0,
       1},
      {{"|D400|P1|18|00|1||321|12092020|600|0|600|600|72|0|0||",
        "|D410|13|1||1|50|12092020|000|5357|12|600|0|600|600|72|"},
       "D400",
       "18",
       "321",
       EncodeDate(2020, 9, 12),
       600,
       600,
       600,
       72,
       0,
       0,
       0,
       1},
      {{"|D600|21|3106200|1||1|5|13092020|800|0|800|0|0|0|800|200|0|0|",
        "|D690|000|5307|25|800|800|200|0|0|0||"},
       "D600",
       "21",
       "",
       EncodeDate(2020, 9, 13),
       800,
       800,
       800,
       200,
       0,
       0,
       0,
       1},
      {{"|D695|22|1|1|5000|01092020|30092020|ARQ||",
        "|D696|000|5307|25|71000|70000|17500|500|50|0||", "|D696|040|5307|0|292,52|0|0|0|0|0||"},
       "D695",
       "22",
       "1",
       EncodeDate(2020, 9, 1),
       0,
       71000,
       70000,
       17500,
       0,
       0,
       50,
       2},
      {{"|D700|1|0||62|00|1|4321|14092020|14092020|300|0|300|0|0|0|300|54||0|0|"
        "31200911222333000181620010000043211000043210|0|0||||||3106200||",
        "|D730|000|5307|18|300|300|54|0||"},
       "D700",
       "62",
       "4321",
       EncodeDate(2020, 9, 14),
       300,
       300,
       300,
       54,
       0,
       0,
       0,
       1},
      {{"|D750|62|1|15092020|40|1|4000|4000|0|0|0|0|4000|1000|0|0||",
        "|D760|000|5307|25|4000|4000|1000|0||"},
       "D750",
       "62",
       "",
       EncodeDate(2020, 9, 15),
       4000,
       4000,
       4000,
       1000,
       0,
       0,
       0,
       1},
  };
  for (const auto& c : casos) {
    std::vector<std::string> l = LivroBase();
    const bool blocoC = c.registro[0] == 'C';
    // The new lines must go in front of the record that closes their block, or they would fall
    // outside it. The search is for the exact closing lines of LivroBase, so a change of its
    // counts ends in the ASSERT below.
    auto fim = std::find(l.begin(), l.end(), blocoC ? "|C990|12|" : "|D990|6|");
    ASSERT_NE(fim, l.end());
    l.insert(fim, c.linhas.begin(), c.linhas.end());
    // The book already has closing records, and C990 still says 12 with more lines now in the
    // block. FecharEfd has to replace such counts, since LerEfd refuses one that disagrees.
    const EfdFile f = LerEfd(Gravar(FecharEfd(l)));
    const EfdDocumento* d = nullptr;
    for (const EfdDocumento& x : f.documentos) {
      // LivroBase holds none of the kinds in the table, so a match can only come from the lines
      // just inserted.
      if (x.registro == c.registro) d = &x;
    }
    ASSERT_NE(d, nullptr) << c.registro;
    EXPECT_EQ(d->indOper, 1) << c.registro;
    EXPECT_EQ(d->codMod, c.modelo) << c.registro;
    EXPECT_EQ(d->numDoc, c.numero) << c.registro;
    EXPECT_EQ(d->dtDoc, c.data) << c.registro;
    EXPECT_EQ(d->vlDoc, c.valor) << c.registro;
    // This has to be an ASSERT, because the next line takes the first row and must not do so on an
    // empty vector.
    ASSERT_EQ(d->analiticos.size(), c.linhasAnaliticas) << c.registro;
    const EfdAnalitico& a = d->analiticos[0];
    EXPECT_EQ(a.vlOpr, c.vlOpr) << c.registro;
    EXPECT_EQ(a.vlBcIcms, c.vlBc) << c.registro;
    EXPECT_EQ(a.vlIcms, c.vlIcms) << c.registro;
    EXPECT_EQ(a.vlRedBc, c.vlRedBc) << c.registro;
    EXPECT_EQ(a.vlIcmsSt, c.vlIcmsSt) << c.registro;
    EXPECT_EQ(a.vlIcmsUf, c.vlIcmsUf) << c.registro;
    EXPECT_TRUE(f.ignorados.count(c.registro) == 0) << c.registro;
  }
}

TEST_F(EfdReaderTest, SharesOfSalesToNonContributorsAndFcp) {
  std::vector<std::string> l = LivroBase();
  auto c190 = std::find(l.begin(), l.end(), "|C190|000|2102|18|1000|1000|180|0|0|0|0||");
  ASSERT_NE(c190, l.end());
  // insert may move the vector's storage, so the old iterator is replaced by the returned one.
  // That points at the new C101; one further on is the C190 again, and the C191 then goes right
  // behind it.
  c190 = l.insert(c190, "|C101|10|90,5|0|") + 1;
  l.insert(c190 + 1, "|C191|20|3,5|0|");
  const EfdFile f = LerEfd(Gravar(FecharEfd(l)));
  const EfdDocumento& d = f.documentos[0];
  EXPECT_EQ(d.vlFcpUfDest, 10);
  EXPECT_EQ(d.vlIcmsUfDest, 90.5);
  // The C191 belongs to the C190 directly above it: 20 and 3,5 land on the first row, and the
  // second row stays at 0.
  EXPECT_EQ(d.analiticos[0].vlFcpOp, 20);
  EXPECT_EQ(d.analiticos[0].vlFcpSt, 3.5);
  EXPECT_EQ(d.analiticos[1].vlFcpOp, 0);
  // A C191 needs its C190.
  std::vector<std::string> sem = LivroBase();
  // Here the C191 comes ahead of the first C190 of its document, so there is no row to attach it
  // to. The counts are closed again below, which leaves the missing parent as the only fault.
  sem.insert(std::find(sem.begin(), sem.end(), "|C190|000|2102|18|1000|1000|180|0|0|0|0||"),
             "|C191|20|3,5|0|");
  EXPECT_NE(FalhaAoLer(Gravar(FecharEfd(sem))).find("sem o registro pai C190"), std::string::npos);
}

// Block E by layout version: E310 changed its positions in 2017.
TEST_F(EfdReaderTest, AssessmentOfBlockEByLayoutVersion) {
  auto arquivo = [&](const std::string& versao, const std::string& e310) {
    std::vector<std::string> l = LivroBase();
    // In |0000|014| the version takes characters 6 to 8, so `versao` must have three digits to
    // keep the rest of the line in place.
    l[0].replace(6, 3, versao);
    const auto e = std::find(l.begin(), l.end(), "|9001|0|");
    // Block E goes in front of 9001 because block 9 has to be last. Its E990 says 0 lines, a count
    // that only becomes true through the FecharEfd call below.
    l.insert(e,
             {"|E001|0|", "|E100|01092020|30092020|",
              "|E110|135,99|0|0|0|709,06|0|0|0|0|0|0|0|573,07|0|", "|E111|MG019999|Energia|709,06|",
              "|E200|SP|01092020|30092020|", "|E210|1|0|0|0|0|0|45,6|0|0|0|0|45,6|0|0|",
              "|E300|RJ|01092020|30092020|", e310, "|E990|0|"});
    return LerEfd(Gravar(FecharEfd(l)));
  };
  const EfdFile novo =
      arquivo("014", "|E310|1|0|90,5|0|0|0|90,5|0|90,5|0|0|0|10|0|0|0|10|0|10|0|0|");
  ASSERT_EQ(novo.apuracoes.size(), 1u);
  EXPECT_EQ(novo.apuracoes[0].vlTotDebitos, 135.99);
  EXPECT_EQ(novo.apuracoes[0].vlTotCreditos, 709.06);
  // Credits of 709,06 less debits of 135,99 leave the 573,07 carried forward.
  EXPECT_EQ(novo.apuracoes[0].vlSldCredorTransportar, 573.07);
  ASSERT_EQ(novo.apuracoes[0].ajustes.size(), 1u);
  ASSERT_EQ(novo.apuracoesSt.size(), 1u);
  EXPECT_EQ(novo.apuracoesSt[0].uf, "SP");
  EXPECT_EQ(novo.apuracoesSt[0].vlRetencao, 45.6);
  ASSERT_EQ(novo.apuracoesDifal.size(), 1u);
  EXPECT_EQ(novo.apuracoesDifal[0].vlTotDebitosDifal, 90.5);
  // In this layout the FCP has a run of columns after those of the DIFAL, so its debit of 10 is
  // the 13th value on the line.
  EXPECT_EQ(novo.apuracoesDifal[0].vlTotDebFcp, 10);
  EXPECT_EQ(novo.apuracoesDifal[0].vlRecolFcp, 10);
  const EfdFile antigo = arquivo("010", "|E310|1|0|90,5|0|10|0|0|0|90,5|0|100,5|0|0|");
  EXPECT_EQ(antigo.apuracoesDifal[0].vlTotDebitosDifal, 90.5);
  // In the older layout the FCP debit of 10 is the fifth value, between the DIFAL columns. There
  // is one amount payable for both, 90,5 + 10 = 100,5, and it is read as vlRecolDifal. Reading
  // this line by the newer positions would miss both.
  EXPECT_EQ(antigo.apuracoesDifal[0].vlTotDebFcp, 10);
  EXPECT_EQ(antigo.apuracoesDifal[0].vlRecolDifal, 100.5);
}

// A file cut short, abridged or padded is refused at the first count that disagrees.
TEST_F(EfdReaderTest, BlocksAndCountsMustMatchTheFile) {
  const std::vector<std::string> base = LivroBase();
  auto sem = [&](const std::string& prefixo) {
    std::vector<std::string> l;
    for (const std::string& x : base) {
      if (x.rfind(prefixo, 0) != 0) l.push_back(x);
    }
    return l;
  };
  auto trocar = [&](const std::string& prefixo, const std::string& nova) {
    return Trocar(base, prefixo, nova);
  };
  // Gives the 1-based line in the untouched book, or 0 if no line matches. Cases that take lines
  // out above the expected place subtract them from this number.
  auto linhaDe = [&](const std::string& prefixo) {
    for (size_t i = 0; i < base.size(); ++i) {
      if (base[i].rfind(prefixo, 0) == 0) return static_cast<int>(i + 1);
    }
    return 0;
  };
  const int total = static_cast<int>(base.size());
  // The number a closing record holds, less `n`.
  auto menos = [](std::vector<std::string> l, const std::string& prefixo, int n) {
    for (std::string& x : l) {
      if (x.rfind(prefixo, 0) != 0) continue;
      // Cuts out the last field between its two bars. For |D990|6| the closing bar is at 7 and the
      // bar before it at 5, so the text from 6 on is "6", and with n = 2 the line becomes
      // |D990|4|.
      const size_t fim = x.size() - 1, ini = x.rfind('|', fim - 1) + 1;
      x = x.substr(0, ini) + std::to_string(std::stoi(x.substr(ini, fim - ini)) - n) + "|";
    }
    return l;
  };
  // A document with its rows taken out and the block's count mended: only 9900 tells.
  std::vector<std::string> semDocumento = [&] {
    std::vector<std::string> l;
    for (const std::string& x : base) {
      if (x.rfind("|D500|", 0) != 0 && x.rfind("|D590|", 0) != 0) l.push_back(x);
    }
    // Two lines are gone, so the block count falls from 6 to 4 and the file count by 2 as well.
    // The 9900 record for D500 still promises one such document.
    return menos(menos(l, "|D990|", 2), "|9999|", 2);
  }();
  // A record kind left out of the 9900 records, their own counts mended.
  std::vector<std::string> semContagem = [&] {
    std::vector<std::string> l;
    for (const std::string& x : base) {
      if (x.rfind("|9900|C170|", 0) != 0) l.push_back(x);
    }
    // One 9900 line less lowers three counts: the number of 9900 records, the lines of block 9 and
    // the lines of the file. With those right, only the C170 that nobody counts is left to find.
    return menos(menos(menos(l, "|9900|9900|", 1), "|9990|", 1), "|9999|", 1);
  }();

  // `linha` refers to the altered book. The book cut after 12 lines ends in a 9999 that rightly
  // says 13, so the open block C is what gives it away. A wrong 9990 is reported at the 9999
  // record, because the count of block 9 takes in that last line.
  const struct {
    const char* caso;
    std::vector<std::string> linhas;
    int linha;
    const char* registro;
    std::string trecho;
  } casos[] = {
      {"only the opening and the end", {base.front(), "|9999|2|"}, 2, "9999", "não tem o bloco 9"},
      {"closing record in the middle",
       [&] {
         std::vector<std::string> l(base.begin(), base.begin() + 12);
         l.push_back("|9999|13|");
         return l;
       }(),
       13, "9999", "termina dentro do bloco C"},
      {"a line taken out", sem("|C170|"), linhaDe("|C990|") - 1, "C990",
       "o bloco C tem 11 linhas, mas o registro C990 informa 12"},
      {"block not closed", sem("|C990|"), linhaDe("|D001|") - 1, "D001",
       "o bloco C não foi encerrado"},
      {"block not opened", sem("|D001|"), linhaDe("|D100|") - 1, "D100",
       "o bloco D não foi aberto"},
      {"block twice",
       [&] {
         std::vector<std::string> l = base;
         const auto d = l.begin() + linhaDe("|D001|") - 1;
         l.insert(d, {"|C001|1|", "|C990|2|"});
         return l;
       }(),
       linhaDe("|D001|"), "C001", "o bloco C aparece mais de uma vez"},
      {"9900 count", trocar("|9900|C190|", "|9900|C190|3|"), linhaDe("|9900|C190|"), "9900",
       "o arquivo tem 2 registros C190, mas o registro 9900 informa 3"},
      {"document out, counts mended", semDocumento, linhaDe("|9900|D500|") - 2, "9900",
       "o arquivo tem 0 registros D500"},
      {"record kind without 9900", semContagem, total - 1, "9999",
       "o arquivo tem 1 registros C170 que nenhum registro 9900 conta"},
      {"QTD_LIN", trocar("|9999|", "|9999|" + std::to_string(total + 1) + "|"), total, "9999",
       "o arquivo tem " + std::to_string(total) + " linhas, mas o registro 9999 informa"},
      {"QTD_LIN_9", trocar("|9990|", "|9990|3|"), total, "9999", "mas o registro 9990 informa 3"},
  };
  for (const auto& c : casos) {
    const std::string path = Gravar(c.linhas);
    const std::string m = FalhaAoLer(path);
    const std::string onde = "Arquivo EFD '" + path + "', linha " + std::to_string(c.linha) +
                             ", registro " + c.registro + ": ";
    EXPECT_EQ(m.rfind(onde, 0), 0u) << c.caso << "\n  " << m;
    EXPECT_NE(m.find(c.trecho), std::string::npos) << c.caso << "\n  " << m;
  }
}

TEST_F(EfdReaderTest, RealSampleCutShortIsRefused) {
  std::vector<std::string> linhas;
  {
    std::ifstream in(kAmostra, std::ios::binary);
    for (std::string l; std::getline(in, l) && linhas.size() < 4999;) linhas.push_back(l);
  }
  // 4999 lines of the sample and this one make the 5000 it states. The line count agrees, and the
  // only sign of the cut is that block C is still open.
  linhas.push_back("|9999|5000|");
  const std::string m = FalhaAoLer(Gravar(linhas));
  EXPECT_NE(m.find("linha 5000, registro 9999: o arquivo termina dentro do bloco C"),
            std::string::npos)
      << m;
}

TEST_F(EfdReaderTest, SameDocumentTwiceIsRefusedWithBothLines) {
  std::vector<std::string> base = LivroBase();
  // Returns a book in which the first line that matches `prefixo` stands twice, together with the
  // 1-based line of the original. The copy may differ from it in one piece of text.
  auto repetir = [&](const std::string& prefixo, const std::string& troca = "",
                     const std::string& por = "") {
    std::vector<std::string> l = base;
    for (size_t i = 0; i < l.size(); ++i) {
      if (l[i].rfind(prefixo, 0) != 0) continue;
      std::string copia = l[i];
      // `troca` must occur in the line. Otherwise find gives npos and replace throws
      // std::out_of_range.
      if (!troca.empty()) copia.replace(copia.find(troca), troca.size(), por);
      l.insert(l.begin() + static_cast<long>(i) + 1, copia);
      return std::make_pair(FecharEfd(l), static_cast<int>(i + 1));
    }
    ADD_FAILURE() << prefixo;
    return std::make_pair(l, 0);
  };
  // The first case changes number 123 to 923 and leaves the access key alone, so only the key can
  // give the repetition away. The D500 and C405 lines carry no key and are compared by model,
  // series and number.
  const struct {
    const char* caso;
    std::pair<std::vector<std::string>, int> arquivo;
    const char* trecho;
  } casos[] = {
      {"access key", repetir("|C100|0|1|P1|", "|123|", "|923|"), "mesma chave de acesso"},
      {"model, series, number", repetir("|D500|"), "mesmo modelo, série, número"},
      {"Z reduction", repetir("|C405|"), "mesmo modelo, série, número"},
  };
  for (const auto& c : casos) {
    const std::string m = FalhaAoLer(Gravar(c.arquivo.first));
    const int segunda = c.arquivo.second + 1;
    EXPECT_NE(m.find("linha " + std::to_string(segunda) + ", registro "), std::string::npos)
        << c.caso << "\n  " << m;
    EXPECT_NE(m.find("repete o da linha " + std::to_string(c.arquivo.second)), std::string::npos)
        << c.caso << "\n  " << m;
    EXPECT_NE(m.find(c.trecho), std::string::npos) << c.caso << "\n  " << m;
  }
  // The same key under another participant passes the official validation: a warning.
  const auto outro = repetir("|C100|0|1|P1|", "|P1|", "|P4|");
  // Only the participant differs here, P4 in place of P1. The book reads, and the doubled key is
  // noted in `avisos` with both line numbers, 10 and 11.
  const EfdFile f = LerEfd(Gravar(outro.first));
  ASSERT_EQ(f.avisos.size(), 1u);
  EXPECT_NE(f.avisos[0].find("linhas " + std::to_string(outro.second) + " e " +
                             std::to_string(outro.second + 1)),
            std::string::npos)
      << f.avisos[0];
}

TEST_F(EfdReaderTest, RealSampleWithEveryDocumentTwiceIsRefused) {
  // `documento` holds the current C100 and the lines that belong to it until the document is
  // complete; `linhas` is the new book.
  std::vector<std::string> linhas, documento;
  {
    std::ifstream in(kAmostra, std::ios::binary);
    for (std::string l; std::getline(in, l);) {
      if (!l.empty() && l.back() == '\r') l.pop_back();
      const bool doc = l.rfind("|C100|", 0) == 0 || l.rfind("|C170|", 0) == 0 ||
                       l.rfind("|C190|", 0) == 0 || l.rfind("|C195|", 0) == 0 ||
                       l.rfind("|C197|", 0) == 0;
      // The next C100, or any record outside this group, ends the document being held. It is then
      // written twice as a whole, so each copy keeps its own rows. While nothing is held, both
      // inserts add nothing.
      if (l.rfind("|C100|", 0) == 0 || !doc) {
        linhas.insert(linhas.end(), documento.begin(), documento.end());
        linhas.insert(linhas.end(), documento.begin(), documento.end());
        documento.clear();
      }
      (doc ? documento : linhas).push_back(l);
      // Nothing after the 9999 record belongs to the book, so the copying ends there.
      if (l.rfind("|9999|", 0) == 0) break;
    }
  }
  const std::string m = FalhaAoLer(Gravar(FecharEfd(linhas)));
  EXPECT_NE(m.find("o documento repete o da linha 128"), std::string::npos) << m;
}

TEST_F(EfdReaderTest, AmountsBeyondFifteenDigitsAreRefused) {
  // Fifteen is the number of decimal digits a double keeps without loss. Leading zeros and zeros
  // that end a fraction do not count, so 0,000000000000000000012 has two digits and 12,5000... has
  // three. Zeros that end a whole number do count, so 1000000000000000 has sixteen and is refused.
  // The last value, a 1 with 308 zeros, still fits the range of a double, so it is the digit count
  // that has to stop it.
  const struct {
    std::string valor;
    bool aceito;
  } casos[] = {{"999999999999999", true},           {"9999999999999,99", true},
               {"0,000000000000000000012", true},   {"12,500000000000000000", true},
               {"1000000000000000", false},         {"99999999999999,99", false},
               {"123456789012345,678", false},      {"1,1111111111111111", false},
               {"1" + std::string(308, '0'), false}};
  for (const auto& c : casos) {
    const std::string linha = "|C190|000|2102|18|" + c.valor + "|1000|180|0|0|0|0||";
    const std::string m = FalhaAoLer(Gravar(FecharEfd(Trocar(LivroBase(), "|C190|000|", linha))));
    if (c.aceito) {
      EXPECT_EQ(m, "") << c.valor;
    } else {
      EXPECT_NE(m.find("linha 12, registro C190: valor com mais de 15 algarismos significativos "
                       "no campo VL_OPR"),
                std::string::npos)
          << m;
    }
  }
}

// Turns ISO-8859-1 into UTF-8. It needs no table, because each Latin-1 byte is also the number of
// its Unicode character, and two bytes are enough for all of them.
std::string Utf8(const std::string& latin1) {
  std::string r;
  // The loop variable must be unsigned: with a signed char, a byte such as 0xE3 would be negative
  // and pass the test for ASCII.
  for (unsigned char c : latin1) {
    if (c < 0x80) {
      r.push_back(static_cast<char>(c));
    } else {
      // The top two bits go into the first byte and the low six into the second: 0xE3 gives 0xC0 |
      // 3 = 0xC3 and 0x80 | 0x23 = 0xA3.
      r.push_back(static_cast<char>(0xC0 | (c >> 6)));
      r.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return r;
}

TEST_F(EfdReaderTest, Utf8FilesAreReadAsSuch) {
  std::vector<std::string> utf8;
  for (const std::string& l : LivroBase()) utf8.push_back(Utf8(l));
  std::vector<std::string> bom = utf8;
  bom[0] = "\xEF\xBB\xBF" + bom[0];
  const EfdFile latin = LerEfd(Gravar(LivroBase()));
  EXPECT_EQ(latin.codificacao, "ISO-8859-1");
  for (const auto& [linhas, comBom] : {std::make_pair(utf8, false), std::make_pair(bom, true)}) {
    const EfdFile f = LerEfd(Gravar(linhas));
    EXPECT_EQ(f.codificacao, "UTF-8");
    // The mark is reported in a field of its own and must not disturb the first record, which
    // would otherwise no longer begin with |0000|.
    EXPECT_EQ(f.marcaBom, comBom);
    EXPECT_EQ(f.abertura.fantasia, "Padaria S\xC3\xA3o Jo\xC3\xA3o");
    EXPECT_EQ(f.Participante("P3")->nome, "Produtor Rural Jos\xC3\xA9");
    EXPECT_EQ(f.documentos.size(), latin.documentos.size());
  }
  // A UTF-8 file with a Latin-1 line further on names the line.
  std::vector<std::string> mista = utf8;
  mista = Trocar(mista, "|0150|P4|", "|0150|P4|Cemig S\xE3o|1058|06981180000116||062322|3106200|");
  EXPECT_NE(FalhaAoLer(Gravar(mista)).find("linha 7: texto que não é UTF-8"), std::string::npos)
      << FalhaAoLer(Gravar(mista));
}

TEST_F(EfdReaderTest, CarriageReturnOnlyLineEndsAreNamed) {
  const std::string m = FalhaAoLer(Gravar(LivroBase(), "\r"));
  EXPECT_NE(m.find("linha 1, registro 0000: as linhas do arquivo terminam só com CR"),
            std::string::npos)
      << m;
}

// Checks the first byte of each character and the continuation bytes after it, which is what a
// text cut inside a character gets wrong. An empty string passes.
bool Utf8Valido(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // The top bits of the first byte give the length: 0xC3 >> 5 is 6, so two bytes. A continuation
    // byte in first place, such as 0xA3, fits no pattern and gives 0.
    const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // The length is tested against the end of the text before the loop reads the following bytes.
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n;
  }
  return true;
}

TEST_F(EfdReaderTest, LongBadValueIsQuotedShortAndStaysUtf8) {
  // 39 ASCII characters, then accented ones: the cut at 40 bytes falls inside a character.
  const std::string valor = std::string(39, 'x') + "\xE7\xE3\xE9\xF4 e mais texto";
  const std::string path = Gravar(
      Trocar(LivroBase(), "|0150|P1|", "|0150|P1|Fornecedor|1058|1||1|" + valor + "||R|1||B|"));
  try {
    LerEfd(path);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    const std::string m = e.Message();
    EXPECT_TRUE(Utf8Valido(m)) << m;
    // As UTF-8, \xE7 takes two bytes, the 40th and 41st of the value. A plain cut after 40 bytes
    // would leave half of it, so the message has to drop the character and go from 39 x straight
    // to the dots.
    EXPECT_NE(m.find("COD_MUN: '" + std::string(39, 'x') + "...'"), std::string::npos) << m;
  }
}

// A path that cannot be opened raises the same Exception type as a bad book, so a caller needs
// only one handler for both.
TEST_F(EfdReaderTest, MissingFileRaises) {
  EXPECT_THROW(LerEfd((dir_ / "nao-existe.txt").string()), Exception);
}

// Uses the parser without any file: the caller hands over lines without their line ends and asks
// Concluir for the result. The name given to the constructor takes the place of the path.
TEST(EfdParser, LineByLine) {
  EfdParser p("memoria");
  for (const std::string& l : LivroBase()) ParseEfdLine(l, p);
  EXPECT_TRUE(p.Terminado());
  // This line would be an error inside the book, as it has too few fields. Once Terminado() is
  // true it is dropped, and the six documents below show that it added nothing.
  ParseEfdLine("|C100|depois do fim|", p);  // ignored
  const EfdFile f = p.Concluir();
  EXPECT_EQ(f.documentos.size(), 6u);
  EXPECT_EQ(f.path, "memoria");

  EfdParser q("memoria");
  ParseEfdLine(LivroBase()[0], q);
  // The second 0000 record is well formed, so what raises here is that a book may be opened only
  // once. A new parser is needed because `p` has already passed its 9999.
  EXPECT_THROW(ParseEfdLine("|0000|014|0|01092020|30092020|Outra|1||MG|1|3106200|||A|0|", q),
               Exception);
}

}  // namespace
}  // namespace zfis
