// The host's data functions: the data-module base and factory, checked dataset views,
// clones, temporary SQLite copies and their clean-up, and filter literals.

#include "host/data/hostdata.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <mutex>

namespace zfis {

// ---- TzDMPowerParam ----

TzDMPowerParam::~TzDMPowerParam() = default;

TDataSet* TzDMPowerParam::FindComponent(const std::string& name) const {
  for (const auto& c : components_) {
    if (SameText(c->Name, name)) return c.get();
  }
  return nullptr;
}

TDataSet* TzDMPowerParam::AddComponent(std::unique_ptr<TDataSet> ds) {
  if (!ds) throw Exception("AddComponent: componente nulo");
  for (auto& c : components_) {
    if (SameText(c->Name, ds->Name)) {
      c = std::move(ds);
      return c.get();
    }
  }
  components_.push_back(std::move(ds));
  return components_.back().get();
}

void TzDMPowerParam::AtualizarIndice(TDataSet& ds, const std::string& list) {
  ds.SetIndexFieldNames(list);
}

// ---- the data-module factory ----

namespace {

struct Registry {
  std::mutex mutex;
  std::vector<std::pair<std::string, DMFactory>> classes;
};

Registry& TheRegistry() {
  static Registry r;
  return r;
}

}  // namespace

void RegistrarDM(const std::string& className, DMFactory factory) {
  if (!factory) throw Exception("RegistrarDM: a classe '" + className + "' não tem construtor");
  Registry& reg = TheRegistry();
  std::lock_guard lock(reg.mutex);
  for (auto& [name, f] : reg.classes) {
    if (SameText(name, className)) {
      f = std::move(factory);
      return;
    }
  }
  reg.classes.emplace_back(className, std::move(factory));
}

void RemoverRegistroDM(const std::string& className) {
  Registry& reg = TheRegistry();
  std::lock_guard lock(reg.mutex);
  std::erase_if(reg.classes, [&](const auto& e) { return SameText(e.first, className); });
}

namespace {
const TzpqPowerParam*& BoundHostParams() {
  static const TzpqPowerParam* params = nullptr;
  return params;
}
}  // namespace

std::unique_ptr<TzDMPowerParam> CriarDMNovo(const std::string& className, void* /*action*/) {
  DMFactory factory;
  {
    Registry& reg = TheRegistry();
    std::lock_guard lock(reg.mutex);
    for (const auto& [name, f] : reg.classes) {
      if (SameText(name, className)) factory = f;
    }
  }
  if (!factory) throw Exception("Classe '" + className + "' não registrada");
  std::unique_ptr<TzDMPowerParam> dm = factory();
  if (!dm) throw Exception("Classe '" + className + "' não criou o módulo de dados");
  if (const TzpqPowerParam* host = BoundHostParams()) {
    for (const auto& item : host->Items())
      dm->Parametros().Add(item->Name()).SetValue(item->Value());
  }
  return dm;
}

void VincularParametrosHost(const TzpqPowerParam* params) {
  BoundHostParams() = params;
}

namespace {
ObservadorProcessar& Observador() {
  static ObservadorProcessar observador;
  return observador;
}
}  // namespace

void DefinirObservadorProcessar(ObservadorProcessar observador) {
  Observador() = std::move(observador);
}

void NotificarProcessar(TzDMPowerParam& dm) {
  // A copy: the observer may replace itself while it runs.
  ObservadorProcessar observador = Observador();
  if (observador) observador(dm);
}

// ---- checked views and copies ----

TzClientDataSetMem& CDSM(TDataSet* ds) {
  if (!ds) throw Exception("CDSM: dataset não atribuído");
  auto* m = dynamic_cast<TzClientDataSetMem*>(ds);
  if (!m) throw Exception("O dataset '" + ds->Name + "' não é um TzClientDataSetMem");
  return *m;
}

TzFDTableSQLite& FDTSQLite(TDataSet* ds) {
  if (!ds) throw Exception("FDTSQLite: dataset não atribuído");
  auto* t = dynamic_cast<TzFDTableSQLite*>(ds);
  if (!t) throw Exception("O dataset '" + ds->Name + "' não é um TzFDTableSQLite");
  return *t;
}

std::unique_ptr<TzClientDataSetMem> CloneCDS(TzClientDataSetMem& ds) {
  return ds.Clone();
}

void DestruirSQL(std::unique_ptr<TDataSet>& ds) {
  if (!ds) return;
  std::unique_ptr<TDataSet> held = std::move(ds);
  auto* t = dynamic_cast<TzFDTableSQLite*>(held.get());
  if (!t) return;  // released by `held`
  const auto it = t->Connection().Params.find("Database");
  const std::string path = it == t->Connection().Params.end() ? std::string() : it->second;
  // Release the table and its connection before the file goes: SQLite must have closed it.
  held.reset();
  if (path.find("temp_") == std::string::npos) return;
  // Called on clean-up paths, often while another error unwinds: a file that cannot be
  // removed is left behind rather than turned into a second error.
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
    std::error_code ec;
    std::filesystem::remove(path + suffix, ec);
  }
}

namespace {

// Portuguese texts for the system errors a file copy meets; others keep the system's text.
std::string SystemError(int err) {
  switch (err) {
    case ENOENT:
      return "arquivo ou diretório inexistente";
    case EACCES:
    case EPERM:
      return "permissão negada";
    case ENOSPC:
      return "não há espaço disponível no dispositivo";
    case EROFS:
      return "sistema de arquivos somente para leitura";
    case EISDIR:
      return "é um diretório";
    case ENOTDIR:
      return "não é um diretório";
    case EDQUOT:
      return "cota de disco excedida";
    case EIO:
      return "erro de entrada/saída";
    case ENAMETOOLONG:
      return "nome de arquivo muito longo";
    default:
      return std::strerror(err);
  }
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() {
    const int f = fd_;
    fd_ = -1;
    return f;
  }

 private:
  int fd_;
};

}  // namespace

void CopyFile(const std::string& source, const std::string& target, bool /*failIfExists*/) {
  auto fail = [&](const std::string& what, int err) {
    throw Exception("Não foi possível copiar o arquivo '" + source + "' para '" + target +
                    "': " + what + (what.empty() ? "" : ": ") + SystemError(err));
  };
  Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) fail("origem", errno);
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) fail("origem", errno);
  if (S_ISDIR(st.st_mode)) fail("origem", EISDIR);

  namespace fs = std::filesystem;
  const fs::path targetPath(target);
  fs::path dir = targetPath.parent_path();
  if (dir.empty()) dir = ".";
  std::string name = ".";
  name.append(targetPath.filename().string()).append(".XXXXXX");
  std::string tmpl = (dir / name).string();
  Fd out(::mkstemp(tmpl.data()));
  if (out.get() < 0) fail("destino", errno);
  const std::string tmpPath = tmpl;
  // Until the rename, the target is untouched and the partial copy is removed on failure.
  struct TmpGuard {
    const std::string& path;
    bool keep = false;
    ~TmpGuard() {
      if (!keep) ::unlink(path.c_str());
    }
  } guard{tmpPath};

  std::vector<char> buf(1 << 20);
  for (;;) {
    const ssize_t n = ::read(in.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("leitura", errno);
    }
    if (n == 0) break;
    size_t done = 0;
    while (done < static_cast<size_t>(n)) {
      const ssize_t w = ::write(out.get(), buf.data() + done, static_cast<size_t>(n) - done);
      if (w < 0) {
        if (errno == EINTR) continue;
        fail("gravação", errno);
      }
      done += static_cast<size_t>(w);
    }
  }
  ::fchmod(out.get(), st.st_mode & 07777);
  if (::fsync(out.get()) != 0) fail("gravação", errno);
  if (::close(out.release()) != 0) fail("gravação", errno);
  if (::rename(tmpPath.c_str(), target.c_str()) != 0) fail("destino", errno);
  guard.keep = true;
}

// ---- filter literals ----

namespace {

std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
  return out;
}

// Shortest text that reads back as the same Double, with "." as decimal point.
std::string DoubleText(double d) {
  if (!std::isfinite(d)) throw Exception("Valor numérico inválido para um filtro");
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, r.ptr);
}

}  // namespace

std::string ValorParaFiltro(const Variant& value, TFieldType type) {
  if (value.IsNull()) return "null";
  const Variant v = ConvertToFieldType(value, type);
  switch (type) {
    case TFieldType::ftString:
      return Quote(std::get<std::string>(v.storage()));
    case TFieldType::ftInteger:
    case TFieldType::ftSmallint:
      return IntToStr(v.AsInt64());
    case TFieldType::ftFloat:
      return DoubleText(v.AsFloat());
    case TFieldType::ftDate:
      return Quote(DateToStr(v.AsDateTime()));
    case TFieldType::ftBoolean:
      return v.AsBoolean() ? "true" : "false";
  }
  return Quote(v.AsString());
}

std::string ValorParaFiltro(TField& field, const std::string& op, bool withName) {
  const std::string name = withName ? field.FieldName() + " " : std::string();
  if (field.IsNull()) {
    const std::string o = Trim(op);
    if (o == "=") return name + "is null";
    if (o == "<>") return name + "is not null";
    return name + o + " null";
  }
  return name + op + " " + ValorParaFiltro(field.Value(), field.DataType());
}

std::string FormatarCFOP(const std::string& code) {
  if (code.size() != 4) return code;
  for (char c : code) {
    if (c < '0' || c > '9') return code;
  }
  return code.substr(0, 1) + "." + code.substr(1);
}

std::string FormatarCFOP(int code) {
  return FormatarCFOP(IntToStr(code));
}

}  // namespace zfis
