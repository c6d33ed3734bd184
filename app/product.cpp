#include "app/product.h"

// SORNEL_APP_NAME, SORNEL_VERSION and SORNEL_APP_ID are given to this file alone by app/CMakeLists.txt, so a new
// version rebuilds one object.
namespace sornel::app::product {

const char* const kName = SORNEL_APP_NAME;
const char* const kVersion = SORNEL_VERSION;
const char* const kApplicationId = SORNEL_APP_ID;

}  // namespace sornel::app::product
