#pragma once

// Download-info requests: one POST per camera profile (or one for the camera
// lists) to the maker's web server, whose XML replies name the files to fetch
// on each regional download server. The groups of all replies of a run are
// handed to the master when the last reply is in.
//
// Each request runs on a serial queue of its own; the completion of a reply
// (parse, counter, result list, master calls) runs for one reply at a time,
// on that request's queue. Replies are parsed by expat with external entities
// off; an oversized reply is refused by the transport.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch.h"
#include "utilities_app/download_master.h"
#include "utilities_app/info_transport.h"
#include "utilities_app/url_group.h"

class XMLDownloader {
public:
    enum ParserMode : int { profiles = 0, packs = 1, camera_lists = 2 };

    // `info_server`: scheme and host of the maker's web server.
    XMLDownloader(std::shared_ptr<vlutilities::InfoTransport> transport, std::string info_server);
    // Waits for requests still under way. Never destroy it from a master call.
    ~XMLDownloader();
    XMLDownloader(XMLDownloader const&) = delete;
    XMLDownloader& operator=(XMLDownloader const&) = delete;

    // One "DOWNLOAD_PS" request per identifier (camera profiles).
    void getProfileXMLs(std::shared_ptr<DownloadMaster> master, std::vector<int> const& profileIDs);
    // One "PACK_DOWNLOAD" request per identifier (camera packs).
    void getPackXMLs(std::shared_ptr<DownloadMaster> master, std::vector<int> const& profileIDs);
    // One "XML_DOWNLOAD" request (camera lists).
    void getXMLXML(std::shared_ptr<DownloadMaster> master);

    // Sends one request with `body` to `url` on a queue of its own.
    void handleRequest(std::string const& body, std::string const& url);

    // Ends the requests under way through the transport and fails later ones
    // at once; from its return on, the master is never called again (a
    // completion under way is waited for). Does not wait for the requests
    // themselves: the destructor does. Never call it from a master call.
    void cancel();

    // The completion of one reply (`body`, empty when nothing arrived).
    void requestCompleted(std::string const& body);
    // The end of a request that got no reply at all (refused, not trusted,
    // timed out, too long): "Failed to connect to server." alone.
    void requestFailed();
    // The end of a request after cancel(): no master call.
    void requestCancelled();

    // The download-info endpoint.
    std::string endpoint() const;
    int parserMode() const;
    int downloadsRemaining() const;
    // True when no reply is outstanding and none is being completed.
    bool idle() const;

private:
    friend struct xml_reply_parser;

    void start_run(std::shared_ptr<DownloadMaster> master, ParserMode mode, int requests);
    void send_for_identifiers(const char* event_name, std::vector<int> const& profileIDs);
    // Parser events.
    void didStartElement(std::string const& name, const char** attributes);
    void didEndElement(std::string const& name);
    void didEndDocument();
    void parseErrorOccurred();
    void close_pending_group();
    void open_group_with_path(std::optional<std::string> const& path);

    std::shared_ptr<vlutilities::InfoTransport> transport_;
    std::string info_server_;

    mutable std::recursive_mutex mutex_;  // completion steps, parser state, counter, result list
    int parserMode_ = profiles;
    int downloadsRemaining_ = 0;
    std::shared_ptr<DownloadMaster> master_;  // none once cancelled
    std::atomic<bool> cancelled_{false};
    std::optional<std::string> currentParentElement_;
    std::optional<URLGroup> currentGroup_;
    std::vector<URLGroup> downloads_;
    std::optional<std::string> usaDomain_, europeDomain_, asiaDomain_, australiaDomain_;
    std::optional<std::string>& domain(int region);

    std::mutex queues_mutex_;
    std::vector<std::unique_ptr<velmora::platform::dispatch::serial_queue>> request_queues_;
};
