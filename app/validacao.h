#pragma once
// Checks of a print request made before the report runs: outputs that would overwrite the
// run's own inputs, and report parameters outside what `zfis params` documents.

#include "app/executar.h"

namespace zfis::app {

// Refuses an output (-o, --save-datasets, further renderings) that is the tax book, one of
// its journal files or the datasets file read, however the path is written (links,
// relative paths), and two outputs that are one file. Raises Exception naming both.
void ConferirSaidas(const PedidoImpressao& pedido);

// Refuses a parameter name the report does not have and a value outside what `zfis params`
// documents for it (the dates are left to the report's own checks), and a company asked for
// twice. Raises Exception naming the option or parameter and what it accepts.
void ConferirParametros(const PedidoImpressao& pedido);

}  // namespace zfis::app
