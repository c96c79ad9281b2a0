#include "formats/vst/vst_product.h"

#include "core/version_info.h"
#include "plugin/generic_plugin_base.h"
#include "plugin/parameters/quellix_parameters.h"

const VstProduct& vstProduct()
{
    static const VstProduct product = [] {
        VstProduct p;
        GenericPluginInfo info;
        QuellixInit init(info);
        // Straight from the resource: a VersionInfo would mark the version as
        // started and take the first-start work away from the first instance.
        VersionNumber version;
        version.parse(readVersionResource(ProductVersionItem, std::string_view()));
        p.vendor = "Kelvarine";
        p.productName = info.productName;
        p.name = info.productName;
        if (version.major > 1) {
            p.name += ' ';
            p.name += std::to_string(version.major);
        }
        p.fullName = p.vendor + " " + p.name;
        p.code = info.code;
        p.type = info.type;
        p.featureFlags = info.featureFlags;
        p.major = version.major;
        p.minor = version.minor;
        p.patch = version.patch;
        return p;
    }();
    return product;
}
