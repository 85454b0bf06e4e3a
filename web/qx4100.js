// Fills the settings form with the stored settings. The JSON form leaves out every field at its
// default, so an absent field means false, 0, the empty text or "Red". Values are set on the
// controls only, never written as markup; posting is left to the form itself.
$(function () {
    var form = $("form.config");
    if (form.length === 0) {
        return;
    }
    $.ajax({
        url: "/qx4100/config.json",
        dataType: "json",
        headers: { Accept: "application/json" },
        cache: false
    }).done(function (config) {
        function number(value) {
            return value === undefined ? 0 : value;
        }
        $("#enable_service").prop("checked", config.enabled === true);
        $("#serialPort").val(config.serialPort === undefined ? "" : String(config.serialPort));
        $("#baud").val(number(config.baudRate));
        $("#timeout").val(number(config.timeoutMilliseconds));
        $("#retries").val(number(config.retries));
        $("#min").val(number(config.minBrightness));
        $("#max").val(number(config.maxBrightness));
        var colour = config.monochromeColor;
        $("#color").val(colour === "Green" || colour === "Amber" ? colour : "Red");
        $("#flash").prop("checked", config.allowFlashing === true);
        $("#scroll").prop("checked", config.allowScrolling === true);
    });
});
