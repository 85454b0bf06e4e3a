/*
 * Serves the backup record over HTTP. GET gathers the stored settings and the cache's
 * configuration document into one qx4100::Backup and writes it in wire form, JSON or text. PUT
 * reads such a record back and checks the settings, then stores the document, then the settings,
 * and raises the notifier's flag. The store, notifier and cache come in through the constructor,
 * and each request reads them afresh.
 */
#include <core/proto_file.h>
#include <ostra/log.h>
#include <routes/backup_route.h>
#include <routes/config_route.h>
#include <routes/http.h>
#include <routes/http_context.h>
#include <routes/page.h>
#include <routes/proto_as.h>
#include <routes/request.h>

BackupRoute::BackupRoute(std::shared_ptr<app_config> store,
                         std::shared_ptr<ChangeNotifier> notifier, std::shared_ptr<cache> documents)
    : IRoute("GET, PUT"),
      _store(std::move(store)),
      _notifier(std::move(notifier)),
      _cache(std::move(documents)) {}

bool BackupRoute::handleGet(CivetServer*, mg_connection* conn) {
    const auto context = buildHttpContext(conn);
    if (!context->uri()) return write_response(conn, 400), true;
    const auto segments = context->uri()->path_segments();
    if (segments.size() < 2) return write_response(conn, 400), true;
    // get_format decides from the headers and the path's last segment, which is why fewer than two
    // segments are refused above.
    const format_type format = get_format(context->hdrs(), segments.back());
    // A backup has no HTML form, so asking for HTML gets 415.
    if (format == format_type::html) return write_response(conn, 415), true;
    auto backup = std::make_shared<qx4100::Backup>();
    // When the store returns no settings, the config field keeps its defaults and the backup still
    // carries the document.
    if (const auto settings = _store->get()) *backup->mutable_config() = *settings;
    backup->set_xml(_cache->save_config_to_string());
    const std::shared_ptr<const google::protobuf::Message> record = backup;
    switch (format) {
        case format_type::bin:
            context->write_proto_reply(record, "backup");
            break;
        case format_type::json:
            context->write_json_reply(record);
            break;
        // Covers txt and every other format left, so the text format is the fallback.
        default:
            context->write_text_reply(record);
            break;
    }
    return true;
}

bool BackupRoute::handlePut(CivetServer*, mg_connection* conn) {
    const mg_request_info* info = mg_get_request_info(conn);
    body_status status;
    // The cap is passed explicitly because a backup carries the document as well as the settings.
    const auto body = get_body(conn, info, &status, backup_body_cap);
    if (!body) return write_response(conn, body_refusal(status)), true;
    // An empty body is refused before any parsing, so it can never be read as a record of
    // defaults.
    if (body->peek() == std::char_traits<char>::eof()) return write_response(conn, 400), true;
    const auto headers = get_headers(info);
    // proto_as picks the parser from Content-Type; a body that does not parse yields null and a
    // 400.
    const auto backup = proto_as<qx4100::Backup>(get_header(*headers, "Content-Type"), body);
    if (!backup) return write_response(conn, 400), true;
    // Everything is checked before anything is stored.
    auto settings = std::make_shared<qx4100::Config>(backup->config());
    std::string bytes;
    if (!settings_within_limits(*settings) || !serialize_checked(*settings, bytes))
        return write_response(conn, 400), true;
    // An invalid or stale document is the client's fault (400); only a failed save is the server's
    // (500).
    switch (_cache->parse_config_from_string(backup->xml(), nullptr)) {
        case store_result::stored:
            break;
        case store_result::invalid:
        case store_result::stale:
            return write_response(conn, 400), true;
        case store_result::not_saved:
            return write_response(conn, 500), true;
    }
    ostra::Log(ostra::TraceLevel::Info) << "loading config from backup";
    // Only now can the two part: the document is stored, the settings file is not.
    const bool saved = _store->set(settings);
    // The flag is raised whatever set returned, because by this point the document is already
    // stored.
    notify(*_notifier);
    write_response(conn, saved ? 200 : 500);
    return true;
}

std::shared_ptr<IRoute> buildBackupRoute(const std::shared_ptr<app_config>& store,
                                         const std::shared_ptr<ChangeNotifier>& notifier,
                                         const std::shared_ptr<cache>& documents) {
    return std::make_shared<BackupRoute>(store, notifier, documents);
}
