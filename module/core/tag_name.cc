// VOKTagName, the identity of a page tag.
#include "core/tag_name.h"

VOKTagName::~VOKTagName() = default;
