#include "foundation/containers/objectstringlist.h"
