# How ctest schedules the tests that cannot share the machine freely. scripts/test runs two tests
# per core, since most of them wait on stand-ins, children and timers rather than compute; ctest
# reads this file after every test binary has listed its cases, and passes over names that a
# build does not have.

# Tests that bound how long something may take: each runs alone, so a busy machine cannot push
# them past their bound.
set_tests_properties(
  ApiIpcTest.AttachWithoutItsEventLoopEndsAtOnce
  ApiIpcTest.ChecksTheServiceBeforeAttaching
  ApiIpcTest.DetachDuringTheKeyExchangeWaitReturnsPromptly
  CCEvent.SignalFromAnotherThreadWakesTheWaiter
  CCommandShell.ClosedOutputStillCountsAgainstTheLimit
  CCommandShell.ReturnsWhenTheCommandEnds
  CCommandShell.TimeLimitKillsAndReaps
  CEventListFixture.SignalFromAnotherThreadWakesTheWait
  CExecutionContextFixture.PollNeverBlocksAndRunsDueTimers
  CExecutionContextFixture.ServicedContextFiresTimersInOrderAndWakesAtOnce
  CProcessApi.CancelEventInterruptsTheWait
  ClientIfcInternalAHSTest.DetachAndTeardownEndARunningSelection
  ConnectMgrTest.StopEndsEachWaitOfTheWorkerPromptly
  ConnectMgrTest.StopOvertakesQueuedIdsThatTheSameDrainStillRuns
  HeadendSelectionTest.HeadendThatNeverAnswersCannotHoldTheRun
  HeadendSelectionTest.OrdersHeadendsByRoundTripTime
  HttpProbe.FillsWhatTheMaskAsks
  HttpProbe.ReportsTheTimeOfAFailedProbe
  HttpProbe.StallLimitEndsAProbeThePeerHolds
  HttpProbe.StopsAtTheCertificateOfASecureGateway
  XmlParser.EntityExpansionBombFailsQuickly
  XmlParser.RepeatedEntityNeverReachesTheTree
  sysutils.MillisecondClockIsSteady
  PROPERTIES RUN_SERIAL TRUE)

# Tests that keep a core busy most of their time (openssl commands, TLS handshakes, key
# generation, large files): each counts as a whole core of the two slots ctest gives one.
set_tests_properties(
  CBinaryFile.SizeLimitIsInclusive
  CCertPKCS12OpenSSLTest.OpensExportsAndStripsTheirRoots
  CCertPKCS12OpenSSLTest.TheSplitAndTheKeychainImportFollowOneRule
  CFileCertificate.SignaturesVerifyWithOpenssl
  CHttpSessionCurl.ChecksTheServerCertificate
  CTransportCurlStatic.ProxyCredentialsFollowTheProxyType
  CTransportCurlStatic.ServerCertificateTrustAndTheUsersAnswer
  CVerifyFileSignatureOpenSSL.SignedFilesAreJudgedByTheirRecordAndTheAnchors
  ConnectIfc.ConnectClassifiesReplies
  ConnectIfc.RedirectTable
  ConnectMgrDownloader.LaunchRoads
  ConnectMgrServerCerts.HandshakesWithTheStandinsCertificates
  DemoRunTest.TheDemoConnectsShowsStatisticsAndDisconnects
  ScepEnrollment.EnrollsToAPkcs12TheOpensslCommandOpens
  ScepPolling.FetchesIssuedCertificatesAndCrls
  PROPERTIES PROCESSORS 2)
