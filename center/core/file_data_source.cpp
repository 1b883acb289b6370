#include "center/core/file_data_source.hpp"

#include "platform/ui/clipboard.hpp"

namespace Velmar::Center {

using namespace platform::ui;

HResult CFileDataSource::getData(UINT format, core::Bytes& block) {
    if (format == CF_HDROP && primary_down_()) return DV_E_FORMATETC;
    return DataSource::getData(format, block);
}

HResult CFileDataSource::setData(UINT format, core::Bytes block) {
    const HResult result = DataSource::setData(format, block);
    if (result != DV_E_FORMATETC) return result;
    cacheData(format, std::move(block));
    return S_OK;
}

}  // namespace Velmar::Center
