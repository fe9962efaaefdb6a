/*
 * Frees the user's font, on request after making a built-in one the default.
 */
#include "Products/Client/ClientLib/Logic/AppLogicFont.h"

#include "Kel/Ui/KelFont.h"

void AppLogicFreeSystemFont(AppLogic_ *logic) {
    auto *font = static_cast<KelFont *>(logic->systemFont);
    if (font == nullptr) {
        return;
    }
    KelFontDestruct(font);
    KelAllocatorDeallocate(logic->allocator, font, sizeof *font);
    logic->systemFont = nullptr;
}

void AppLogicReleaseSystemFont(AppLogic_ *logic) {
    if (logic->systemFont == nullptr) {
        return;
    }
    // The default moves to the built-in font first, so that it does not name freed memory.
    KelFont builtIn;
    KelSharedPtrConstructDefault(&builtIn);
    KelFontSetDefault(&builtIn);
    KelFontDestruct(&builtIn);
    AppLogicFreeSystemFont(logic);
}
