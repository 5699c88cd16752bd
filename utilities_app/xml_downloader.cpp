/*
 * Posts download-info requests to a server, parses the XML replies with expat and hands the groups
 * of per-region addresses to a DownloadMaster. Each public get call sets up a run with start_run
 * and then queues one post per request. Each reply is parsed in requestCompleted, whose element
 * callbacks fill currentGroup_ and downloads_, and the reply that brings the count below 1
 * delivers the result. The run's state and the parsing state are guarded by mutex_, the list of
 * queues by queues_mutex_. Cancelling drops the master first, then stops the transport.
 */
#include "utilities_app/xml_downloader.h"

#include <expat.h>

#include <cstring>

#include "logging/log_text.h"
#include "utilities_app/utility_log.h"

using vlutilities::vl_log;

namespace {

constexpr const char* info_path = "/Activate/InfoVL";

// Every space of an address part becomes "+".
std::string plus_for_spaces(std::string text) {
    for (char& c : text)
        if (c == ' ') c = '+';
    return text;
}

// Expat passes names and values alternately, ended by a null, hence the step of two. A missing
// attribute gives nullopt, which stays distinct from an empty value.
std::optional<std::string> attribute(const char** attributes, const char* name) {
    for (const char** a = attributes; a && a[0]; a += 2)
        if (std::strcmp(a[0], name) == 0) return std::string(a[1]);
    return std::nullopt;
}

// "1".."4" stand for USA, Europe, Asia, Australia.
std::optional<int> region_of(std::optional<std::string> const& server_id) {
    // Yields the zero-based region: "1" gives 0 and "4" gives 3. A missing id, "0", "5" or "12"
    // gives nullopt, and the callers then skip the element.
    if (!server_id || server_id->size() != 1) return std::nullopt;
    const char c = (*server_id)[0];
    if (c < '1' || c > '4') return std::nullopt;
    return c - '1';
}

}  // namespace

// Forwards expat's callbacks to the downloader.
struct xml_reply_parser {
    static void start(void* user, const XML_Char* name, const XML_Char** attributes) {
        static_cast<XMLDownloader*>(user)->didStartElement(name, attributes);
    }
    static void end(void* user, const XML_Char* name) { static_cast<XMLDownloader*>(user)->didEndElement(name); }

    // True when `body` parsed as a whole document.
    static bool parse(XMLDownloader& downloader, std::string const& body, std::string& error) {
        // The unique_ptr frees the parser on every return, after the error text has been read from
        // it.
        std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype(&XML_ParserFree)> parser(
            XML_ParserCreate(nullptr), &XML_ParserFree);
        if (!parser) {
            error = "Out of memory";
            return false;
        }
        XML_Parser p = parser.get();
        // No external entity or DTD is ever fetched: no handler for them and
        // parameter entities off.
        XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);
        XML_SetUserData(p, &downloader);
        XML_SetElementHandler(p, &start, &end);
        // The final 1 marks the body as the complete document, so an empty or cut-off reply is an
        // error, not a wait for more.
        if (XML_Parse(p, body.data(), static_cast<int>(body.size()), 1) == XML_STATUS_OK) return true;
        error = std::string(XML_ErrorString(XML_GetErrorCode(p))) + " at line " +
                std::to_string(XML_GetCurrentLineNumber(p)) + ", column " +
                std::to_string(XML_GetCurrentColumnNumber(p));
        return false;
    }
};

XMLDownloader::XMLDownloader(std::shared_ptr<vlutilities::InfoTransport> transport, std::string info_server)
    : transport_(std::move(transport)), info_server_(std::move(info_server)) {}

// The queued blocks use `this`, so they must end while the members still exist. Swapping the list
// out keeps queues_mutex_ free during the wait.
XMLDownloader::~XMLDownloader() {
    std::vector<std::unique_ptr<velmora::platform::dispatch::serial_queue>> queues;
    {
        std::lock_guard lock(queues_mutex_);
        queues.swap(request_queues_);
    }
    queues.clear();  // each waits for its request
}

std::string XMLDownloader::endpoint() const { return info_server_ + info_path; }

int XMLDownloader::parserMode() const {
    std::lock_guard lock(mutex_);
    return parserMode_;
}

int XMLDownloader::downloadsRemaining() const {
    std::lock_guard lock(mutex_);
    return downloadsRemaining_;
}

bool XMLDownloader::idle() const {
    std::lock_guard lock(mutex_);
    return downloadsRemaining_ < 1;
}

// Returns a reference, so the same call stores a domain and looks one up. Region 3 falls to the
// default; region_of yields only 0 to 3.
std::optional<std::string>& XMLDownloader::domain(int region) {
    switch (region) {
    case 0: return usaDomain_;
    case 1: return europeDomain_;
    case 2: return asiaDomain_;
    default: return australiaDomain_;
    }
}

// Runs before any request is queued, because a reply may arrive at once and lower the count. Once
// cancelled, a new run gets no master. Domains learnt from earlier replies are kept.
void XMLDownloader::start_run(std::shared_ptr<DownloadMaster> master, ParserMode mode, int requests) {
    std::lock_guard lock(mutex_);
    if (!cancelled_) master_ = std::move(master);
    parserMode_ = mode;
    downloads_.clear();
    downloadsRemaining_ = requests;
}

// Identifier 42 with "DOWNLOAD_PS" posts "event_name=DOWNLOAD_PS&event_data=42".
void XMLDownloader::send_for_identifiers(const char* event_name, std::vector<int> const& profileIDs) {
    for (int id : profileIDs)
        handleRequest("event_name=" + std::string(event_name) + "&event_data=" + std::to_string(id), endpoint());
}

// The count comes from the list's size, so an empty list sends nothing and the master hears
// nothing.
void XMLDownloader::getProfileXMLs(std::shared_ptr<DownloadMaster> master, std::vector<int> const& profileIDs) {
    start_run(std::move(master), profiles, static_cast<int>(profileIDs.size()));
    vl_log("Doing multiple profile XML downloads");
    send_for_identifiers("DOWNLOAD_PS", profileIDs);
}

void XMLDownloader::getPackXMLs(std::shared_ptr<DownloadMaster> master, std::vector<int> const& profileIDs) {
    start_run(std::move(master), packs, static_cast<int>(profileIDs.size()));
    vl_log("Doing multiple pack XML downloads");
    send_for_identifiers("PACK_DOWNLOAD", profileIDs);
}

void XMLDownloader::getXMLXML(std::shared_ptr<DownloadMaster> master) {
    start_run(std::move(master), camera_lists, 1);
    vl_log("Doing xml XML download");
    handleRequest("event_name=XML_DOWNLOAD", endpoint());
}

// Every request gets a queue of its own, so one slow post does not hold up the next. The block
// copies body and url because it outlives this call.
void XMLDownloader::handleRequest(std::string const& body, std::string const& url) {
    vl_log("Post string: %s", velmora::logging::escape_log_text(body).c_str());
    auto queue = std::make_unique<velmora::platform::dispatch::serial_queue>("XMLDownloader.request");
    queue->async([this, body, url] {
        const vlutilities::PostResult reply = transport_->post(url, body);
        // Tested before `transferred`, so that a post ended by cancel is logged as cancelled and
        // not as a failed request.
        if (cancelled_) {
            requestCancelled();
            return;
        }
        if (!reply.transferred) {
            vl_log("Download-info request failed: %s", velmora::logging::escape_log_text(reply.error).c_str());
            requestFailed();
            return;
        }
        requestCompleted(reply.body);
    });
    // The queue is kept after its request ends; the destructor releases the whole list.
    std::lock_guard lock(queues_mutex_);
    request_queues_.push_back(std::move(queue));
}

// Holding mutex_ throughout makes replies parse one at a time, since the callbacks share the
// current group and parent element. The master is also called on the request's queue with mutex_
// held.
void XMLDownloader::requestCompleted(std::string const& body) {
    std::lock_guard lock(mutex_);
    --downloadsRemaining_;
    std::string error;
    const bool parsed = xml_reply_parser::parse(*this, body, error);
    if (parsed) {
        didEndDocument();
        // With three requests, the first two good replies leave the count at 2 and 1 and return
        // below; the third brings it to 0 and delivers all the groups together.
        if (!downloads_.empty() && downloadsRemaining_ < 1) {
            if (master_) master_->completedXMLRequest(downloads_);
            return;
        }
        if (downloadsRemaining_ >= 1) return;
    } else {
        parseErrorOccurred();
        vl_log("XML parsing error occured: %s", velmora::logging::escape_log_text(error).c_str());
    }
    // Reached at once by a reply that does not parse, or by the last reply when no group was
    // collected in the run.
    if (master_) master_->downloadFailed("Failed due to invalid data from server");
}

void XMLDownloader::requestFailed() {
    // No reply came: the user is told that much, not that the (absent)
    // reply was invalid.
    std::lock_guard lock(mutex_);
    // A failure counts like a reply. If one of two requests fails and the other then yields a
    // group, the master gets downloadFailed followed by completedXMLRequest.
    --downloadsRemaining_;
    if (master_) master_->downloadFailed("Failed to connect to server.");
}

void XMLDownloader::cancel() {
    {
        // Taken after a completion under way; none that follows sees a master.
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        master_.reset();
    }
    // Called after mutex_ is released, because a request that ends now takes it in
    // requestCancelled.
    transport_->cancel();
}

void XMLDownloader::requestCancelled() {
    std::lock_guard lock(mutex_);
    // Still counted, so that idle() can become true after a cancel.
    --downloadsRemaining_;
    vl_log("Download-info request cancelled");
}

// Takes no lock: requestCompleted calls it with mutex_ already held.
void XMLDownloader::parseErrorOccurred() {
    if (master_) master_->downloadFailed("Failed to connect to server.");
}

void XMLDownloader::close_pending_group() {
    if (currentGroup_) downloads_.push_back(std::move(*currentGroup_));
    // Moving the group out leaves the optional engaged, so without the reset the next call would
    // add a moved-from group.
    currentGroup_.reset();
}

// Domains must be known before a path arrives; regions without one get no address. Domain and path
// are joined with no separator: "D/" and "a b" give "D/a+b". Without a path the group is still
// opened, but empty.
void XMLDownloader::open_group_with_path(std::optional<std::string> const& path) {
    close_pending_group();
    URLGroup group;
    if (path) {
        const std::string tail = plus_for_spaces(*path);
        for (int region = 0; region < URLGroup::region_count; ++region)
            if (domain(region)) group.setRegionURL(region, *domain(region) + tail);
    }
    currentGroup_ = std::move(group);
}

void XMLDownloader::didStartElement(std::string const& name, const char** attributes) {
    // The parent is the last tracked container still open, not strictly the direct parent, as
    // other elements do not change it.
    const auto parent_is = [&](std::initializer_list<const char*> names) {
        if (!currentParentElement_) return false;
        for (const char* n : names)
            if (*currentParentElement_ == n) return true;
        return false;
    };
    // Profile replies carry full addresses in their url elements, so this mode needs no domains
    // and leaves before the Server handling.
    if (parserMode_ == profiles) {
        if (name == "ProfilesVL" || name == "ProfilesRK") {
            close_pending_group();
            currentGroup_ = URLGroup{};
            currentParentElement_ = name;
        } else if (name == "url" && parent_is({"ProfilesVL", "ProfilesRK"})) {
            const auto region = region_of(attribute(attributes, "server_id"));
            const auto url = attribute(attributes, "url");
            if (region && url && currentGroup_) currentGroup_->setRegionURL(*region, plus_for_spaces(*url));
        }
        return;
    }
    // Shared by the pack and camera-list modes, which both build addresses from the domains listed
    // here.
    if (name == "Server") {
        currentParentElement_ = name;
        return;
    }
    if (name == "bucket" && parent_is({"Server"})) {
        const auto region = region_of(attribute(attributes, "server_id"));
        const auto value = attribute(attributes, "domain");
        if (region && value) domain(*region) = plus_for_spaces(*value);
        return;
    }
    if (parserMode_ == packs) {
        if (name == "PackVL" || name == "PackRK")
            currentParentElement_ = name;
        else if (name == "style" && parent_is({"PackVL", "PackRK"}))
            open_group_with_path(attribute(attributes, "base_path"));
    } else if (parserMode_ == camera_lists) {
        if (name == "xml_path")
            currentParentElement_ = name;
        else if ((name == "sable" || name == "velmora") && parent_is({"xml_path"}))
            open_group_with_path(attribute(attributes, "path"));
    }
}

void XMLDownloader::didEndElement(std::string const& name) {
    // The end of an inner element such as "style" leaves the parent in place, so its siblings are
    // still recognised.
    if (currentParentElement_ && *currentParentElement_ == name) currentParentElement_.reset();
}

// A group is otherwise closed only when the next one opens: of three styles, the first two are
// stored that way and the third here.
void XMLDownloader::didEndDocument() { close_pending_group(); }
