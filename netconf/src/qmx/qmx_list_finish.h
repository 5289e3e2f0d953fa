#pragma once
// Converting a typed list read from text to the base type of its type definition. It
// lives apart from the list records because it needs the type and value layers.

#include "qmx_list.h"
#include "typ.h"

// Every member still holding its word becomes a value of the definition's base type:
// enumeration names their values, bit names their positions (then sorted ascending),
// numbers decoded. Boolean and string lists stay as they are. A fatal status (1 to 123,
// or ERR_EOF_REACHED) ends the walk at once; any other failure marks the member with
// QMX_FL_LMEM_ERROR, keeps its word and is returned (the last one) after the walk.
status_t qmx_finish_list(typ_def_t *typdef, qmx_list_t *list);
