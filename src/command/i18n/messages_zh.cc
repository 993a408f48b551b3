/*
 * Fills the text catalog with the Chinese wording of the help and option texts.
 * registerChineseTexts runs one set function per group, and each of them hands its pairs to zh,
 * which adds the Chinese tag and passes them to registerText. The key of a pair is the English
 * text itself: usage(), for example, asks the current printer for "Usage:". Rewording an English
 * text in a command therefore needs the same change to its key here.
 */
#include "command/i18n/messages_zh.h"

#include "command/i18n/catalog.h"

namespace i18n {

namespace {

// Texts that several keys share.
constexpr const char* kForceMode = "强制操作，不进行询问提示";
// Shared by the rm, cp, mv and share-cp groups, so an edit here changes the text of four keys.
constexpr const char* kOutputDir = "生成结果清单文件的文件夹";
// Names the setting defaultJobs, which the English keys leave out, so renaming that setting means
// editing this text as well. The ls and rm groups word their job limits separately and do not use
// it.
constexpr const char* kJobs = "批量任务的最大并发数，默认为配置文件中的defaultJobs";
constexpr const char* kParallels = "每个分段任务的最大并发数，默认为配置文件中的defaultParallels";

// Both arguments are string literals or constants with static lifetime, so the pointers stay valid
// however long the catalog needs them.
void zh(const char* key, const char* text) { registerText(kTagChinese, key, text); }

void setCommonStrings() {
  // usage() joins this text with the syntax line and passes the result to printf as the format, so
  // a percent sign added here would be read as the start of a verb.
  zh("Usage:", "用法：");
  zh("Basic commands:", "基本命令：");
  zh("Other commands:", "辅助命令：");
  zh("Syntax:", "语法：");
  zh("Summary:", "摘要：");
  zh("Syntax 1:", "语法一：");
  zh("Syntax 2:", "语法二：");
  zh("Syntax 3:", "语法三：");
  zh("Syntax 4:", "语法四：");
  zh("Syntax 5:", "语法五：");
  zh("Syntax 6:", "语法六：");
  zh("Syntax 7:", "语法七：");
  zh("Syntax:", "语法：");
  zh("Options:", "选项：");
  zh("force to generate the record files", "强制生成结果清单文件");
  zh("the path to the custom config file when running this command", "运行命令时使用的自定义配置文件的路径");
}

void setConfigStrings() {
  // The short keys of this group stand for whole option descriptions. The Chinese text gives the
  // two setting names to look for, such as endpoint and endpointCrr, and these must stay as they
  // are spelled in the configuration file.
  zh("endpoint", "配置文件中的endpoint/endpointCrr");
  zh("access key ID", "配置文件中的ak/akCrr");
  zh("security key ID", "配置文件中的sk/skCrr");
  zh("security token", "配置文件中的token/tokenCrr");
  zh("request payer", "请求者付费的付费方");
  zh("values given on the command line are visible to other local users, prefer the config file",
     "命令行中给出的值对本机其他用户可见，建议写在配置文件中");
}

void setHelpStrings() {
  zh("view command help information", "查看命令帮助");
  zh("view the commands supported by this tool or the help information of a specific command",
     "查看本工具支持的命令，或指定命令的帮助信息");
}

void setLsStrings() {
  zh("show results in brief mode", "以精简模式显示结果");
  // The compiler joins the two key literals into one, so the blank after "set" belongs to the key.
  // Dropping it while rewrapping would give "setin" and a key that no longer equals the command's
  // text.
  zh("the maximum number of concurrent jobs for querying the storage classes of buckets, the default value can be set "
     "in the config file",
     "查询桶存储类型的最大并发数，默认为配置文件中的defaultJobs");
  zh("list objects and sub-folders in the current folder", "列举当前文件夹中的对象和子文件夹");
  // The values in brackets stay in English in the translation because they are what the user
  // types.
  zh("the bytes format in results when listing objects or listing versions of objects, possible values are "
     "[human-readable|raw]",
     "列举对象或对象多版本时结果中的字节格式，可选值为[human-readable|raw]");
  zh("show results by limited number", "按限定的数量显示结果");
}

void setRmStrings() {
  zh("batch delete objects by prefix", "按指定的对象名前缀批量删除对象");
  // The English key differs between rm, cp, mv and share-cp, while the Chinese text is the same
  // for all four, hence the constant.
  zh("force mode, the progress will not be suspended while a bucket or an object is to be deleted", kForceMode);
  zh("force to generate the record files when deleting one object", "删除单个对象时生成结果清单文件");
  // Worded for deletion instead of using kJobs, so a change to kJobs has to be repeated here by
  // hand.
  zh("the maximum number of concurrent delete jobs, the default value can be set in the config file",
     "批量删除对象时的最大并发数，默认为配置文件中的defaultJobs");
  zh("the output dir, used to record the deleted results", kOutputDir);
}

void setCpStrings() {
  zh("upload, download or copy objects", "上传/下载/复制对象");
  zh("conduct a dry run", "模拟运行");
  zh("batch upload, download or copy objects by prefix (folder)", "按前缀（文件夹）批量上传/下载/复制对象");
  zh("force mode, the progress will not be suspended while objects are to be uploaded, downloaded or copied",
     kForceMode);
  zh("upload, download or copy the changed sources only", "仅上传/下载/复制有变化的源");
  zh("upload, download or copy the sources without the relative parent folder/prefix",
     "上传/下载/复制时不保留源的相对父文件夹/前缀");
  zh("the maximum number of concurrent upload, download or copy jobs, the default value can be set in the config file",
     kJobs);
  zh("the maximum number of concurrent upload, download or copy tasks (a task is a sub-job), the default value can be "
     "set in the config file",
     kParallels);
  zh("the customized metadata of each object to be uploaded or copied", "待上传或复制的每个对象的自定义元数据");
  zh("the objects whose names match this pattern will be included", "包含名称与该模式匹配的对象");
  // In NameTimeFilter::passesListing exclusion wins: a name that matches both the including and
  // the excluding pattern is left out.
  zh("the objects whose names match this pattern will be excluded", "排除名称与该模式匹配的对象");
  // Ties in with matchFolder in passesListing: without it, a key ending in "/" passes whatever the
  // patterns and the time range say.
  zh("the including pattern, the excluding pattern and the time range pattern will task effect on folders",
     "包含模式、排除模式和时间段模式同样作用于文件夹");
  zh("the output dir, used to record the upload, download or copy results", kOutputDir);
  zh("upload the actual path of the symbolic-link file/folder", "上传符号链接文件/文件夹的实际路径");
  zh("the archive dir, used to archive the successful uploaded file(s)", "归档文件夹，用于归档上传成功的文件");
  // Switches -timeRange from the modification time to the access time, as matchUploadTimeRange
  // does for uploads. The option name is part of both texts and has to follow a renaming.
  zh("the files whose latest access time falls into the time range (-timeRange option) will be uploaded",
     "上传最后访问时间在时间段（-timeRange选项）内的文件");
  zh("the folder will not be uploaded as a object", "文件夹不作为对象上传");
  // Both ends belong to the range: matchLastModifiedTime accepts a time equal to the start or the
  // end, compared in whole seconds.
  zh("the time range for last modified time, between which the objects will be uploaded, downloaded or copied",
     "最后修改时间的时间段，上传/下载/复制在该时间段内修改的对象");
  zh("the temp file dir, used to save temporary files during the objects are downloading",
     "临时文件夹，用于保存对象下载过程中的临时文件");
}

void setMvStrings() {
  zh("move objects", "移动对象");
  zh("batch move objects by prefix", "按前缀批量移动对象");
  zh("force mode, the progress will not be suspended while objects are to be moved", kForceMode);
  zh("move the changed sources only", "仅移动有变化的源");
  zh("move the sources without the relative parent prefix", "移动时不保留源的相对父前缀");
  zh("the maximum number of movement jobs, the default value can be set in the config file", kJobs);
  zh("the maximum number of concurrent movement tasks (a task is a sub-job), the default value can be set in the "
     "config file",
     kParallels);
  zh("the customized metadata of each object to be moved", "待移动的每个对象的自定义元数据");
  zh("the output dir, used to record the movement results", kOutputDir);
  // The move patterns have keys of their own, apart from those of cp, so the translation can speak
  // of objects waiting to be moved.
  zh("the to be moved objects whose names match this pattern will be included", "包含名称与该模式匹配的待移动对象");
  zh("the to be moved objects whose names match this pattern will be excluded", "排除名称与该模式匹配的待移动对象");
  zh("the time range, between which the objects will be moved", "时间段，移动在该时间段内的对象");
}

void setVersionStrings() {
  // Widths count characters, not bytes: this text has 5 characters in 15 bytes, so a width of 30
  // adds 25 blanks to it.
  zh("show version", "查看版本号");
  zh("show the version of this tool", "查看本工具的版本号");
}

void setMkdirStrings() {
  zh("create folder(s) in a specified bucket or in the local file system", "在指定桶内或本地文件系统中创建文件夹");
}

void setShareLsStrings() {
  zh("list objects using authorization code and access code", "使用授权码和提取码列举对象");
  zh("the access code", "提取码");
  zh("the prefx to list objects", "列举对象的前缀");
  zh("the bytes format in results when listing objects, possible values are [human-readable|raw]",
     "列举对象时结果中的字节格式，可选值为[human-readable|raw]");
  zh("the marker to list objects", "列举对象的起始位置");
}

void setShareCpStrings() {
  zh("download objects using authorization code and access code", "使用授权码和提取码下载对象");
  zh("the key to download, or the prefix to batch download", "待下载的对象名，或批量下载的前缀");
  zh("batch downloads objects by prefix", "按前缀批量下载对象");
  zh("force mode, the progress will not be suspended while objects are to be downloaded", kForceMode);
  zh("download the changed sources only", "仅下载有变化的源");
  zh("verify the size after the objects are downloaded", "对象下载完成后校验大小");
  zh("verify the MD5 value after the objects are downloaded", "对象下载完成后校验MD5值");
  zh("download the sources without the relative parent prefix", "下载时不保留源的相对父前缀");
  zh("the directory where the part records reside, used to record the progress of download jobs",
     "断点记录文件所在的文件夹，用于记录下载任务的进度");
  zh("the maximum number of concurrent download jobs, the default value can be set in the config file", kJobs);
  zh("the maximum number of concurrent download tasks (a task is a sub-job), the default value can be set in the "
     "config file",
     kParallels);
  zh("the part size of each download task, the default value can be set in the config file",
     "每个分段下载任务的段大小，默认为配置文件中的defaultPartSize");
  // Names defaultBigfileThreshold, the setting for when a download is split, while the part-size
  // text above names defaultPartSize, the setting for how large the pieces are. Keep the two apart
  // when editing.
  zh("the threshold, if it is exceeded, the download job will be divided into multiple tasks by the part size, the "
     "default value can be set in the config file",
     "分段下载的阈值，超过该值时下载任务将按段大小分为多个分段任务，默认为配置文件中的defaultBigfileThreshold");
  zh("the output dir, used to record the download results", kOutputDir);
}

void setShareCrtStrings() {
  zh("create authorization code for sharing", "创建目录分享的授权码");
  // The default of one day is written out in both languages and is not read from a setting, so a
  // new default has to be entered in the key and in the text.
  zh("the validity period of authorization code, the default value is 1 day", "授权码的有效期，默认为1天");
  zh("the download url to which the result is generated", "生成结果所用的下载地址");
}

}  // namespace

// The set functions are local to this source, so a new group takes effect only once it is called
// here.
void registerChineseTexts() {
  setCommonStrings();
  setConfigStrings();
  setHelpStrings();
  setLsStrings();
  setRmStrings();
  setCpStrings();
  setMvStrings();
  setVersionStrings();
  setMkdirStrings();
  // The sharing texts are registered without asking assist::IsVyx(), so the catalog has the same
  // content in both flavours.
  setShareLsStrings();
  setShareCpStrings();
  setShareCrtStrings();
}

}  // namespace i18n
