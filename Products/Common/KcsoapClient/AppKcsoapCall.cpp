#include "Products/Common/KcsoapClient/AppKcsoapCall.h"

#include <stdint.h>

#include "Kel/Os/KelLog.h"

namespace {

void *BudgetAllocate(KelAllocator *allocator, KelSizeT size) {
    auto *budget = reinterpret_cast<AppKcsoapAnswerBudget_ *>(allocator);
    if (size > budget->limit - budget->live) {
        if (!budget->refused) {
            KEL_LOG_ERROR(AppKcsoapGetLogCategory(), "The answer's records would take more than %zu bytes: refused",
                          budget->limit);
            budget->refused = true;
        }
        return nullptr;
    }
    void *block = KelAllocatorAllocate(budget->inner, size);
    if (block != nullptr) {
        budget->live += size;
    }
    return block;
}

void BudgetDeallocate(KelAllocator *allocator, void *block, KelSizeT size) {
    auto *budget = reinterpret_cast<AppKcsoapAnswerBudget_ *>(allocator);
    if (block != nullptr) {
        budget->live -= size;
    }
    KelAllocatorDeallocate(budget->inner, block, size);
}

}  // namespace

AppKcsoapAnswerBudget_ *AppKcsoapAnswerBudgetConstruct(AppKcsoapAnswerBudget_ *budget, KelAllocator *inner,
                                                       KelSizeT limit) {
    KelAllocatorConstruct(&budget->base, BudgetAllocate, BudgetDeallocate, inner->maxSize, nullptr);
    budget->inner = inner;
    budget->live = 0;
    budget->limit = limit;
    budget->refused = false;
    return budget;
}

AppKcsoapCall_::AppKcsoapCall_(AppKcsoap_ *client, AppKcsoapRequestHead_ *head) : client_(client), head_(head) {
    const bool envelope = KelStringConstructDefault(&envelope_, client->allocator) != nullptr;
    const bool response = envelope && KelStringConstructDefault(&response_, client->allocator) != nullptr;
    if (envelope && !response) {
        KelStringDestruct(&envelope_);
    }
    ready_ = envelope && response;
    writer_ = {&envelope_, ready_};
    if (!ready_) {
        KEL_LOG_ERROR(AppKcsoapGetLogCategory(), "%s", "KelStringConstructDefault() returned error!");
    }
}

AppKcsoapCall_::~AppKcsoapCall_() {
    if (tree_ != nullptr) {
        KcsoapResponseBodyDestroy(tree_);
    }
    if (ready_) {
        KelStringDestruct(&envelope_);
        KelStringDestruct(&response_);
    }
}

KelInt32 AppKcsoapCall_::Post(const char *action, KelString *redirectUrl) {
    httpStatus_ = 0;
    const KelInt32 result = DoSoapRequest(action, client_, &envelope_, &response_, &httpStatus_, redirectUrl);
    head_->pluginStatus = result;
    head_->httpStatus = httpStatus_;
    return result;
}

const KcsoapResponses *AppKcsoapCall_::Parse() {
    if (tree_ != nullptr) {
        KcsoapResponseBodyDestroy(tree_);
        tree_ = nullptr;
    }
    const KelSizeT length = response_.length;
    const KelSizeT limit = length > (SIZE_MAX - kAppKcsoapAnswerCostFloor) / kAppKcsoapAnswerCostHalves
                               ? SIZE_MAX
                               : length * kAppKcsoapAnswerCostHalves / 2 + kAppKcsoapAnswerCostFloor;
    AppKcsoapAnswerBudgetConstruct(&budget_, client_->allocator, limit);
    if (!ParseResponse(&tree_, KelStringGetCStr(&response_), &budget_.base)) {
        KEL_LOG_ERROR(AppKcsoapGetLogCategory(), "%s", "ParseResponse() returned error!");
        return nullptr;
    }
    return KcsoapResponseBodyGetBody(tree_);
}

KelInt32 AppKcsoapCall_::Refused(bool exclamation) {
    head_->pluginStatus = kAppKcsoapPluginStatusHttpRefused;
    if (exclamation) {
        KEL_LOG_ERROR(AppKcsoapGetLogCategory(), "DoSoapRequest() returned HTTP code %i !", static_cast<int>(httpStatus_));
    } else {
        KEL_LOG_ERROR(AppKcsoapGetLogCategory(), "DoSoapRequest() returned HTTP code %i ", static_cast<int>(httpStatus_));
    }
    return httpStatus_;
}

void AppKcsoapCall_::FaultString(KelInt32 *resultCode) {
    const KcsoapResponses *responses = Parse();
    const KcsoapFaultResponseParam *fault = responses != nullptr ? KcsoapResponsesGetFault(responses) : nullptr;
    const char *faultString = fault != nullptr ? KcsoapFaultResponseParamGetFaultstring(fault) : nullptr;
    if (faultString != nullptr && faultString[0] != '\0') {
        GetResultFromFaultString(faultString, resultCode);
    }
}

void AppKcsoapCall_::FullFault(KelInt32 *resultCode, KelInt32 *faultKind) {
    Parse();
    GetResultOrFault(tree_, resultCode, faultKind);
}

KelInt32 AppKcsoapParseFailed(const char *what, const char *name) {
    if (what != nullptr) {
        KEL_LOG_ERROR(AppKcsoapGetLogCategory(), "%s() returned error!", what);
    }
    KEL_LOG_ERROR(AppKcsoapGetLogCategory(), "Parse%sResponse() returned error!", name);
    return KCSOAP_ERROR_PARSE;
}

bool AppKcsoapExchange(AppKcsoapCall_ *call, const char *name, const char *action, KelInt32 *resultCode,
                       KelInt32 *outcome, const KcsoapResponses **responses) {
    return AppKcsoapExchangeFull(call, name, action, resultCode, nullptr, false, outcome, responses);
}

bool AppKcsoapExchangeFull(AppKcsoapCall_ *call, const char *name, const char *action, KelInt32 *resultCode,
                           KelInt32 *faultKind, bool replaceOk, KelInt32 *outcome, const KcsoapResponses **responses) {
    if (!call->Writer()->ok) {
        KEL_LOG_ERROR(AppKcsoapGetLogCategory(), "Generate%sRequestHC() returned error!", name);
        *outcome = KCSOAP_ERROR_LOCAL;
        return false;
    }
    if (const KelInt32 result = call->Post(action); result != 0) {
        *outcome = call->FailedExchangeCode(result);
        return false;
    }
    if (call->HttpStatus() != 200) {
        *outcome = call->Refused();
        if (faultKind == nullptr) {
            call->FaultString(resultCode);
        } else {
            call->FullFault(resultCode, faultKind);
            if (replaceOk && *resultCode == APP_KCSOAP_RESULT_OK) {
                *resultCode = APP_KCSOAP_RESULT_FAILURE;
            }
        }
        return false;
    }
    *responses = call->Parse();
    if (*responses == nullptr) {
        *outcome = AppKcsoapParseFailed(nullptr, name);
        return false;
    }
    return true;
}
