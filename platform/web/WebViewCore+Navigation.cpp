// WebViewCore: the engine's policy questions. A navigation described for the
// delegate (its frame, its kind, its request), answered exactly once; held,
// within the view's bounds, while delegate calls are held back; our own
// loads let through or reissued; the page's new windows told to the owner.
#include "platform/web/WebViewCore+Internal.h"

#include <algorithm>

namespace platform {

namespace {

// Answers a policy question exactly once; one that is dropped unanswered is
// refused, so the engine never waits forever.
struct PolicyAnswer {
    WebKitPolicyDecision* decision;
    bool answered = false;
    explicit PolicyAnswer(WebKitPolicyDecision* d) : decision(WEBKIT_POLICY_DECISION(g_object_ref(d))) {}
    ~PolicyAnswer() {
        if (!answered) webkit_policy_decision_ignore(decision);
        g_object_unref(decision);
    }
    void answer(bool allow) {
        if (answered) return;
        answered = true;
        if (allow) webkit_policy_decision_use(decision);
        else webkit_policy_decision_ignore(decision);
    }
};

} // namespace

// A page's navigation question on its way to the view's delegate.
struct WebViewCore::NavigationQuestion {
    WebNavigation navigation;
    std::shared_ptr<PolicyAnswer> answer;
    std::size_t bytes = 0;  // of its address, while the view holds it
};

void WebViewCore::releaseHeldQuestion(const std::shared_ptr<NavigationQuestion>& question) {
    const auto found = std::find(held_.begin(), held_.end(), question);
    if (found == held_.end()) return;
    heldBytes_ -= question->bytes;
    held_.erase(found);
    if (held_.empty()) refusedWhileHeld_ = 0;
}

void WebViewCore::refuseHeldQuestions() {
    for (const auto& question : std::exchange(held_, {})) question->answer->answer(false);
    heldBytes_ = 0;
    refusedWhileHeld_ = 0;
}

WebNavigation WebViewCore::describe(WebKitPolicyDecision* decision, bool newWindow) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* engineRequest = webkit_navigation_action_get_request(action);
    // Seen in place: a page's script message is an address of up to megabytes.
    const std::string_view uri = webkit_uri_request_get_uri(engineRequest);

    WebNavigation navigation;
    navigation.engineType = static_cast<int>(webkit_navigation_action_get_navigation_type(action));
    navigation.newWindow = newWindow;
    navigation.userGesture = webkit_navigation_action_is_user_gesture(action);
    if (const char* name = webkit_navigation_action_get_frame_name(action)) navigation.targetFrameName = name;

    bool ours = !expectedURL_.empty() && detail::withoutTrailingSlash(std::string(uri)) == expectedURL_;
    if (ours) {
        expectedURL_.clear();
        ownLoadDecided_ = true;
        if (reloadingEndedPage_) navigation.engineType = WEBKIT_NAVIGATION_TYPE_RELOAD;
        reloadingEndedPage_ = false;
    }
    bool history = navigation.engineType == WEBKIT_NAVIGATION_TYPE_BACK_FORWARD ||
                   navigation.engineType == WEBKIT_NAVIGATION_TYPE_RELOAD;
    bool mainRedirect = webkit_navigation_action_is_redirect(action) && provisional_;
    navigation.serverRedirect = mainRedirect && !newWindow;
    // Only an inline frame loads "about:srcdoc".
    bool srcdoc = uri == "about:srcdoc";
    navigation.mainFrame = !srcdoc && (newWindow || ours || history || mainRedirect || subframes_ == 0);

    URLPtr url = URLFromEngineAddress(uri);
    navigation.request = URLRequest(url);
    if (const char* method = webkit_uri_request_get_http_method(engineRequest))
        navigation.request.setHTTPMethod(method);
    if (SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(engineRequest)) {
        SoupMessageHeadersIter iter;
        soup_message_headers_iter_init(&iter, headers);
        const char *name, *value;
        while (soup_message_headers_iter_next(&iter, &name, &value))
            navigation.request.addValueForHTTPHeaderField(value, name);
    }
    navigation.request.setMainDocumentURL(navigation.mainFrame ? url : URLFromEngineAddress(currentURL()));
    return navigation;
}

gboolean WebViewCoreSignals::onDecidePolicy(::WebKitWebView*, WebKitPolicyDecision* decision, int type, gpointer data) {
    auto* self = static_cast<WebViewCore*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        // The engine's own answer would save an attachment as a file in the
        // user's folders. A phone's web view keeps no page on disk: what it
        // can show it shows (an attachment too), anything else is not loaded.
        // The engine ends the load of a main-frame answer it does not show (a
        // file, no content) "interrupted by policy", as a message of the page
        // being replaced ends ours: that load failed (see onLoadFailed).
        // A document the view cannot count as it comes is refused too, where
        // the view refuses such (see UncountedLoads).
        auto* answer = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        WebKitURIResponse* response = webkit_response_policy_decision_get_response(answer);
        const char* uncounted = pageRefusesDocument(self->view_, response);
        const bool showable = webkit_response_policy_decision_is_mime_type_supported(answer) && !uncounted;
        if (webkit_response_policy_decision_is_main_frame_main_resource(answer)) {
            const guint status = webkit_uri_response_get_status_code(response);
            const char* why = status == 204 || status == 205 ? "the server sent no content"
                              : uncounted                    ? uncounted
                              : !showable                    ? "the content cannot be shown"
                                                             : nullptr;
            if (why) self->unshowable_ = {webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(answer)), why};
        }
        if (showable) webkit_policy_decision_use(decision);
        else webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (!self->approvedURL_.empty() && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        auto* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (detail::withoutTrailingSlash(uri) == self->approvedURL_) {
            self->approvedURL_.clear();
            self->expectedURL_.clear();
            self->ownLoadDecided_ = true;
            self->ownLoadAllowed_ = true;
            webkit_policy_decision_use(decision);
            return TRUE;
        }
    }
    const bool ownLoadWaiting = self->ownLoadDecided_;
    WebNavigation navigation = self->describe(decision, type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION);
    const bool isOwnLoad = !ownLoadWaiting && self->ownLoadDecided_;
    if (isOwnLoad && self->stopAtStart_) {
        // Stopped before the engine asked: it goes no further.
        self->ownLoadDecided_ = false;
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    const bool supersedesOwnLoad =
        ownLoadWaiting && navigation.mainFrame && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION;
    const unsigned generation = self->loadGeneration_;
    // Our own request, already let through, asked about again before it
    // started: the engine moved it to another web process. Refusing it there
    // would leave the view without a load.
    if (supersedesOwnLoad && self->ownLoadAllowed_ && !self->lastHTML_ &&
        navigation.engineType == WEBKIT_NAVIGATION_TYPE_OTHER && self->lastRequest_.URL() &&
        detail::withoutTrailingSlash(navigation.request.URLString()) ==
            detail::withoutTrailingSlash(self->lastRequest_.URLString())) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // Now and then the engine, having let a page from a string through, asks
    // again for its base URL as a plain navigation before anything started —
    // and would fetch that URL from the network in the page's place. That
    // navigation is refused and the page loaded again from its string.
    if (supersedesOwnLoad && navigation.engineType == WEBKIT_NAVIGATION_TYPE_OTHER &&
        self->supersededReissues_ < WebViewCore::kMaxSupersededReissues &&
        self->isLastHTMLLoad(navigation.request.URLString().c_str())) {
        webkit_policy_decision_ignore(decision);
        self->reissueSupersededLoad(generation);
        return TRUE;
    }
    const std::size_t bytes = navigation.request.URL() ? navigation.request.URL()->absoluteString().size() : 0;
    if (!isOwnLoad) {
        ++self->pageNavigations_;
        self->pageNavigationBytes_ += bytes;
    }
    auto question = std::make_shared<WebViewCore::NavigationQuestion>();
    question->answer = std::make_shared<PolicyAnswer>(decision);
    if (isOwnLoad) {
        std::weak_ptr<PolicyAnswer> open = question->answer;
        self->refuseOwnNavigation_ = [open] {
            if (auto answer = open.lock()) answer->answer(false);
        };
    }
    // Held back, a page's navigation waits in the view (which lets it go with
    // the page) within the view's bound; past the bound it is refused at once.
    const bool holds = WebEngine::shared().holdsDeliveries() && !isOwnLoad && !supersedesOwnLoad &&
                       !navigation.serverRedirect;
    if (holds) {
        if (self->held_.size() >= self->heldCountBound_ || self->heldBytes_ + bytes > self->heldBytesBound_) {
            question->answer->answer(false);
            ++self->refusedWhileHeld_;
            if (self->navigationsRefused_) {
                // Told at once: each further question the page sends costs the
                // app its bytes, several times over, until the page is gone.
                auto refused = self->navigationsRefused_;
                refused(self->refusedWhileHeld_);
            }
            return TRUE;
        }
        question->bytes = bytes;
        self->heldBytes_ += bytes;
        self->held_.push_back(question);
    }
    std::weak_ptr<WebViewCore> weak = self->weak_from_this();
    // A server redirect that policy refuses ends the load that followed it.
    std::string redirect;
    if (navigation.serverRedirect)
        redirect = webkit_uri_request_get_uri(webkit_navigation_action_get_request(
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision))));
    question->navigation = std::move(navigation);
    using Question = std::shared_ptr<WebViewCore::NavigationQuestion>;
    auto ask = [weak, supersedesOwnLoad, isOwnLoad, generation, redirect](const Question& question) {
        auto core = weak.lock();
        auto answer = question->answer;
        if (!core || answer->answered) return;  // answered meanwhile (its load was stopped)
        auto decided = [weak, answer, supersedesOwnLoad, isOwnLoad, generation, redirect](bool allow) {
            if (auto core = weak.lock(); core && !allow && !redirect.empty() && core->loadGeneration_ == generation)
                core->refusedRedirect_ = redirect;
            answer->answer(allow);
            auto core = weak.lock();
            if (!core) return;
            if (allow && isOwnLoad && core->loadGeneration_ == generation && core->ownLoadDecided_)
                core->ownLoadAllowed_ = true;
            if (!allow && supersedesOwnLoad) core->reissueSupersededLoad(generation);
        };
        if (core->events_.decidePolicy) core->events_.decidePolicy(question->navigation, std::move(decided));
        else decided(true);
    };
    if (!holds) {
        WebEngine::shared().deliver([ask, question] { ask(question); });
        return TRUE;
    }
    // A held question is the view's: the block only points at it, and a
    // discarded page's questions are gone when it runs.
    WebEngine::shared().deliver([ask, weak, held = std::weak_ptr(question)] {
        auto question = held.lock();
        if (!question) return;
        if (auto core = weak.lock()) core->releaseHeldQuestion(question);
        ask(question);
    });
    return TRUE;
}

GtkWidget* WebViewCoreSignals::onCreate(::WebKitWebView*, void* action, gpointer data) {
    auto* self = static_cast<WebViewCore*>(data);
    auto* navigationAction = static_cast<WebKitNavigationAction*>(action);
    WebNavigation navigation;
    WebKitURIRequest* engineRequest = webkit_navigation_action_get_request(navigationAction);
    URLPtr url = URLFromEngineAddress(webkit_uri_request_get_uri(engineRequest));
    navigation.request = URLRequest(url);
    navigation.request.setMainDocumentURL(url);
    navigation.engineType = static_cast<int>(webkit_navigation_action_get_navigation_type(navigationAction));
    navigation.newWindow = true;
    navigation.userGesture = webkit_navigation_action_is_user_gesture(navigationAction);
    if (const char* name = webkit_navigation_action_get_frame_name(navigationAction)) navigation.targetFrameName = name;
    std::weak_ptr<WebViewCore> weak = self->weak_from_this();
    WebEngine::shared().deliver([weak, navigation] {
        if (auto core = weak.lock(); core && core->events_.createWindow) core->events_.createWindow(navigation);
    });
    return nullptr;  // no second engine view: the page's window.open gets null
}

} // namespace platform
